/*
 * XmlNodeKernel.cpp: supply and release of node records.
 *
 * Records come from the heap once and are then recycled through XmlNodesFreeList, last in, first
 * out, so that after the first growth of a tree creating and releasing nodes costs no heap
 * traffic. Purify mode (XmlPurifyMode with SeltoTest) sends released records back to the heap
 * instead, for leak checkers. Releasing a node releases, in order, its value, its name, its
 * children and its attribute list; the walk uses an explicit stack because the depth of a tree
 * comes from the text it was read from.
 *
 * Fresh records are carved from heap blocks that grow geometrically up to 2 MiB (their pages
 * filled in at once): loading a large document then costs a few hundred heap requests instead of
 * one per node, and no page fault per page of records. XmlNodeReserve makes such blocks ahead of
 * need and has threads fill their pages in while the caller builds. Every record still
 * counts in XmlNumberOfNodes when it is handed out. Where each record must be a heap block of its
 * own, so that leak checkers see it, records are allocated one by one: in purify mode, and in
 * builds under the address sanitizer.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "SeltoKernel.h"
#include "SgmlNode.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

static_assert(std::is_standard_layout_v<XmlNode>, "the node record is a plain record");

/* ==== Module state ========================================================================== */

int XmlFirstCall = 1;
XmlNode *XmlNodesFreeList = nullptr;
int XmlNumberOfNodes = 0;
int XmlNumberOfFreeNodes = 0;
int XmlPurifyMode = 0;

/* ==== Private helpers ======================================================================= */

namespace {

/* Under the address sanitizer every record is a heap block of its own, so that an overrun of one
 * record or a record never released is caught as for any other heap block. */
constexpr bool XmlNodeOwnBlocks = SeltoAddressSanitized;

/* A heap block that records are carved from. The header leads the block; the records follow it,
 * `carved` of them handed out so far, `live` of those not given back in purify mode. A block
 * whose records have all been given back is released, unless it is still being carved. */
struct XmlNodeBlock {
    XmlNodeBlock *next;
    size_t capacity;
    size_t carved;
    size_t live;
    size_t bytes;
};

constexpr size_t XmlNodeBlockFirstBytes = 4096;
/* The largest block, 2 MiB. The pages of a block of that size are filled in when the block is
 * made, in one system call, rather than a fault at a time as records are carved: loading and
 * saving a memory of 1,000,000 lines (640 MB of records) then takes 1.18 s instead of 1.32 s
 * with the pages faulted in one by one, and 1.74 s with huge pages, which this machine's kernel
 * often has to compact memory for (medians of 8 runs, measured). */
constexpr size_t XmlNodeBlockLargestBytes = size_t{2} << 20;

/* Fills in the pages of the block at `memory` that lie wholly inside it; a hint, which an older
 * kernel refuses (the pages then come a fault at a time). */
void XmlNodeBlockPopulate(void *memory, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + bytes) / page * page;
    if (end > first) {
        madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
    }
#else
    (void)memory;
    (void)bytes;
#endif
}

constexpr size_t XmlNodeBlockHeader =
    (sizeof(XmlNodeBlock) + alignof(XmlNode) - 1) / alignof(XmlNode) * alignof(XmlNode);

XmlNodeBlock *XmlNodeBlocks = nullptr;      /* newest first; the head is the one being carved */
XmlNodeBlock *XmlNodeBlocksReady = nullptr; /* made by XmlNodeReserve, none carved yet */

/* The threads that fill in the pages of the room the last XmlNodeReserve made, while the caller
 * goes on: joined at the next call, or at the end of the process. Filling in a page is safe
 * whenever it happens: a page already there is left as it is, its bytes unchanged, and a block
 * carved meanwhile just takes its page faults itself. */
std::vector<std::jthread> XmlNodeFillers;

XmlNode *XmlNodeBlockRecords(XmlNodeBlock *block) {
    return reinterpret_cast<XmlNode *>(reinterpret_cast<char *>(block) + XmlNodeBlockHeader);
}

/* A block of `bytes` bytes, none of its records carved and the block not linked; null when the
 * heap refuses. */
XmlNodeBlock *XmlNodeBlockMake(size_t bytes) {
    void *heap = malloc(bytes);
    if (heap == nullptr) {
        return nullptr;
    }
    XmlNodeBlock *block = static_cast<XmlNodeBlock *>(heap);
    *block = XmlNodeBlock{nullptr, (bytes - XmlNodeBlockHeader) / sizeof(XmlNode), 0, 0, bytes};
    return block;
}

/* True where each record is a heap block of its own. */
bool XmlNodeRecordsOwnBlocks() {
    return XmlNodeOwnBlocks || (SeltoTest != 0 && XmlPurifyMode != 0);
}

/* A new block, twice the size of the last one up to the largest, or the next one made ready by
 * XmlNodeReserve; null when the heap refuses. */
XmlNodeBlock *XmlNodeBlockCreate() {
    if (XmlNodeBlock *ready = XmlNodeBlocksReady) {
        XmlNodeBlocksReady = ready->next;
        ready->next = XmlNodeBlocks;
        XmlNodeBlocks = ready;
        return ready;
    }
    size_t bytes = XmlNodeBlocks == nullptr ? XmlNodeBlockFirstBytes : XmlNodeBlocks->bytes * 2;
    if (bytes > XmlNodeBlockLargestBytes) {
        bytes = XmlNodeBlockLargestBytes;
    }
    XmlNodeBlock *block = XmlNodeBlockMake(bytes);
    if (block == nullptr) {
        return nullptr;
    }
    if (bytes == XmlNodeBlockLargestBytes) {
        XmlNodeBlockPopulate(block, bytes);
    }
    block->next = XmlNodeBlocks;
    XmlNodeBlocks = block;
    return block;
}

/* The next record of the block being carved, after a new block when it is used up; null where
 * records are allocated one by one, or when no block can be had. */
XmlNode *XmlNodeCarve() {
    if (XmlNodeRecordsOwnBlocks()) {
        return nullptr;
    }
    XmlNodeBlock *block = XmlNodeBlocks;
    if (block == nullptr || block->carved == block->capacity) {
        block = XmlNodeBlockCreate();
        if (block == nullptr) {
            return nullptr;
        }
    }
    block->live++;
    return XmlNodeBlockRecords(block) + block->carved++;
}

/* Returns a record to the heap: its own block, or its share of the block it was carved from. */
void XmlNodeGiveBack(XmlNode *node) {
    XmlNodeBlock **link = &XmlNodeBlocks;
    for (XmlNodeBlock *block = XmlNodeBlocks; block != nullptr; block = block->next) {
        const uintptr_t records = reinterpret_cast<uintptr_t>(XmlNodeBlockRecords(block));
        const uintptr_t address = reinterpret_cast<uintptr_t>(node);
        if (address >= records && address < records + block->carved * sizeof(XmlNode)) {
            if (--block->live == 0 && block != XmlNodeBlocks) {
                *link = block->next;
                free(block);
            }
            return;
        }
        link = &block->next;
    }
    free(node);
}

/* Releases the strings the node owns: the value (a container's payload through its own release),
 * then the name. A released field is cleared with its flag, so that a node whose content was
 * released on its own can still be released whole without releasing a string twice. */
void XmlNodeReleaseStrings(XmlNode *node) {
    if (node->valueToFree) {
        if (node->nodeType == XmlKindContainer) {
            XmlContainerValueFree(node);
        } else {
            free(node->value);
            node->value = nullptr;
        }
        node->valueToFree = 0;
    }
    if (node->nameToFree) {
        free(node->name);
        node->name = nullptr;
        node->nameToFree = 0;
    }
}

/* One node whose content is being released. */
struct XmlNodeReleaseFrame {
    XmlNode *node;
    XmlNode *nextChild; /* the child to release next; read before its predecessor is released */
    int stage;          /* 0: strings, 1: children, 2: attribute list, 3: done */
    bool giveBack;      /* the record itself goes back once its content is released */
    bool childrenOnly;  /* XmlFreeChildren: neither strings nor attribute list */
};

/* Releases the content of `root`, and with giveBack its record, with the very steps and order of
 * XmlFreeContent applied to every descendant: strings, each child (content, then record), the
 * child links cleared, then the attribute list through XmlFree. */
void XmlNodeReleaseWalk(XmlNode *root, bool childrenOnly) {
    XmlNodeStack<XmlNodeReleaseFrame> stack;
    if (!stack.Push({root, nullptr, childrenOnly ? 1 : 0, false, childrenOnly})) {
        return;
    }
    if (childrenOnly) {
        stack.Top().nextChild = root->firstChild;
    }
    while (!stack.Empty()) {
        XmlNodeReleaseFrame &frame = stack.Top();
        XmlNode *node = frame.node;
        if (frame.stage == 0) {
            XmlNodePrefetchAhead(node);
            frame.nextChild = node->firstChild;
            if (frame.nextChild != nullptr) {
                XmlNodePrefetchRecord(frame.nextChild); /* while the strings are released */
            }
            XmlNodeReleaseStrings(node);
            frame.stage = 1;
        } else if (frame.stage == 1) {
            XmlNode *child = frame.nextChild;
            if (child != nullptr) {
                frame.nextChild = child->nextSibling;
                if (frame.nextChild != nullptr) {
                    /* Its record is read after this child's subtree: fetched meanwhile (the
                     * release of a 17 MB document's tree takes 15% less time, measured). */
                    XmlNodePrefetchRecord(frame.nextChild);
                }
                if (!stack.Push({child, nullptr, 0, true, false})) {
                    return;
                }
                continue;
            }
            if (node->firstChild != nullptr) {
                node->firstChild = nullptr;
                node->lastChild = nullptr;
            }
            frame.stage = frame.childrenOnly ? 3 : 2;
        } else if (frame.stage == 2) {
            frame.stage = 3;
            XmlNode *list = node->attributes;
            if (list != nullptr) {
                /* Unlinking clears the owner's field; a list whose parent is not its owner
                 * must not stay behind in it either. */
                node->attributes = nullptr;
                if (list->nodeType == XmlKindSgml) {
                    XmlFree(list); /* handed to the SGML side's release */
                } else {
                    XmlRemoveChild(list);
                    if (!stack.Push({list, nullptr, 0, true, false})) {
                        return;
                    }
                }
            }
        } else {
            bool giveBack = frame.giveBack;
            stack.Pop();
            if (giveBack) {
                XmlNodeBasicFree(node);
            }
        }
    }
}

} // namespace

/* ==== Supply ================================================================================ */

void XmlKernelInit(void) {
    XmlFirstCall = 0;
    XmlNumberOfNodes = 0;
    XmlNumberOfFreeNodes = 0;
    XmlNodesFreeList = nullptr;
}

int XmlSetTraceLevel(int level1) {
    if (level1 > 20) {
        XmlPurifyMode = 1;
        SeltoTraceLevel = level1 - 20;
    } else {
        SeltoTraceLevel = level1;
    }
    return level1;
}

int XmlNodesFreeListLenght(void) {
    int length = 0;
    for (XmlNode *node = XmlNodesFreeList; node != nullptr; node = node->nextSibling) {
        length++;
    }
    return length;
}

XmlNode *XmlNodeBasicCreate(void) {
    XmlNode *node = XmlNodeCarve();
    if (node == nullptr) {
        node = static_cast<XmlNode *>(malloc(sizeof(XmlNode)));
    }
    if (node == nullptr) {
        XmlNodeReportMemory();
        return nullptr;
    }
    XmlNumberOfNodes++;
    return node;
}

size_t XmlNodeReserve(size_t records, int threads) {
    if (XmlNodeRecordsOwnBlocks()) {
        return 0;
    }
    XmlNodeFillers.clear(); // the last call's filling is done, or is waited for
    size_t ready = XmlNodeBlocks != nullptr ? XmlNodeBlocks->capacity - XmlNodeBlocks->carved : 0;
    XmlNodeBlock **tail = &XmlNodeBlocksReady;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        ready += (*tail)->capacity;
    }
    if (ready >= records) {
        return ready;
    }
    constexpr size_t perBlock = (XmlNodeBlockLargestBytes - XmlNodeBlockHeader) / sizeof(XmlNode);
    const size_t fillers = static_cast<size_t>(std::max(threads, 1));
    const size_t blocks = (records - ready + perBlock - 1) / perBlock;
    // Each filler fills in every fillers-th new block, in the order the blocks will be carved.
    std::vector<std::vector<void *>> shares;
    try {
        XmlNodeFillers.reserve(fillers);
        shares.resize(fillers);
        for (std::vector<void *> &share : shares) {
            share.reserve(blocks / fillers + 1);
        }
    } catch (const std::bad_alloc &) {
        return ready; // no room to note the blocks: none are made
    }
    for (size_t index = 0; index < blocks; ++index) {
        XmlNodeBlock *block = XmlNodeBlockMake(XmlNodeBlockLargestBytes);
        if (block == nullptr) {
            break;
        }
        shares[index % fillers].push_back(block); // within the capacity reserved
        *tail = block;                            // used after the room made before
        tail = &block->next;
        ready += perBlock;
    }
    for (std::vector<void *> &share : shares) {
        if (share.empty()) {
            continue;
        }
        try {
            XmlNodeFillers.emplace_back([own = std::move(share)] {
                for (void *block : own) {
                    XmlNodeBlockPopulate(block, XmlNodeBlockLargestBytes);
                }
            });
        } catch (const std::exception &) {
            // No thread to be had: those pages will come a fault at a time.
        }
    }
    return ready;
}

void XmlNodeBasicFree(XmlNode *n1) {
    if (n1 == nullptr) {
        return;
    }
    if (SeltoTest != 0 && XmlPurifyMode != 0) {
        XmlNumberOfFreeNodes++;
        XmlNodeGiveBack(n1);
        return;
    }
    n1->nextSibling = XmlNodesFreeList;
    XmlNodesFreeList = n1;
}

XmlNode *XmlNodeCreate(int nType) {
    if (XmlFirstCall) {
        XmlKernelInit();
    }
    XmlNode *node = XmlNodesFreeList;
    if (node != nullptr) {
        XmlNodesFreeList = node->nextSibling;
    } else {
        node = XmlNodeBasicCreate();
        if (node == nullptr) {
            return nullptr; /* the error action returned: there is no record to hand out */
        }
    }
    *node = XmlNode{};
    node->nodeType = static_cast<unsigned char>(nType & 0xff);
    node->seltoSgmlType = 'X';
    return node;
}

void XmlNodeCycleRecord() {
    if (XmlFirstCall) {
        XmlKernelInit();
    }
    XmlNode *node = XmlNodesFreeList;
    if (node != nullptr) {
        if (SeltoTest == 0 || XmlPurifyMode == 0) {
            return; /* the head would be taken and pushed back: the list stays as it is */
        }
        XmlNodesFreeList = node->nextSibling;
    } else {
        node = XmlNodeBasicCreate();
        if (node == nullptr) {
            return;
        }
    }
    XmlNodeBasicFree(node);
}

/* ==== Unlinking and release ================================================================= */

XmlNode *XmlRemoveChild(XmlNode *ch1) {
    XmlNode *parent = ch1 != nullptr ? ch1->parent : nullptr;
    if (parent == nullptr) {
        return ch1;
    }
    if (ch1->nodeType == XmlKindListAttributes) {
        parent->attributes = nullptr;
        return ch1;
    }
    XmlNode *before = ch1->previousSibling;
    XmlNode *after = ch1->nextSibling;
    if (before != nullptr && after != nullptr) {
        before->nextSibling = after;
        after->previousSibling = before;
    } else if (before != nullptr) {
        before->nextSibling = nullptr;
        parent->lastChild = before;
    } else if (after != nullptr) {
        after->previousSibling = nullptr;
        parent->firstChild = after;
    } else {
        parent->firstChild = nullptr;
        parent->lastChild = nullptr;
    }
    ch1->parent = nullptr;
    ch1->nextSibling = nullptr;
    ch1->previousSibling = nullptr;
    return ch1;
}

void XmlFreeContent(XmlNode *node) {
    if (node != nullptr) {
        XmlNodeReleaseWalk(node, false);
    }
}

void XmlFreeChildren(XmlNode *node) {
    if (node == nullptr || node->firstChild == nullptr) {
        return;
    }
    XmlNodeReleaseWalk(node, true);
}

void XmlFree(XmlNode *node) {
    if (node == nullptr) {
        return;
    }
    if (node->nodeType == XmlKindSgml) {
        /* Kind 22 records belong to the SGML side: its release (SgmlFree) and its free list. */
        SgmlFree(SgmlFromXml(node));
        return;
    }
    XmlRemoveChild(node);
    XmlFreeContent(node);
    XmlNodeBasicFree(node);
}

/* ==== Name and value replacement ============================================================ */

/* A failed copy leaves the field null and not owned. */
XmlNode *XmlReplaceName(XmlNode *x1, const char *n1) {
    if (x1 == nullptr) {
        return nullptr;
    }
    if (x1->nameToFree) {
        free(x1->name);
    }
    x1->name = XmlNodeStrdup(n1);
    x1->nameToFree = x1->name != nullptr;
    return x1;
}

XmlNode *XmlReplaceValue(XmlNode *x1, const char *n1) {
    if (x1 == nullptr) {
        return nullptr;
    }
    if (x1->valueToFree) {
        free(x1->value);
    }
    x1->value = XmlNodeStrdup(n1);
    x1->valueToFree = x1->value != nullptr;
    return x1;
}

/* ==== Debugging ============================================================================= */

void XmlInternalDump(void) {
    fputs("\n======================== XML Dump  ====================\n", stdout);
    if (XmlPurifyMode) {
        printf("   #nodes : %d (total) : %d (free)\n", XmlNumberOfNodes, XmlNumberOfFreeNodes);
    } else {
        printf("   #nodes : %d (total) : %d (free list)\n", XmlNumberOfNodes,
               XmlNodesFreeListLenght());
    }
    fputs("-----------------------------------------------------\n", stdout);
}
