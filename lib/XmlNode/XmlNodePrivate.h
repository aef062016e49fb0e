/*
 * XmlNodePrivate.h: helpers shared by the units of the XML node module.
 *
 * Not part of the public interface: the string copy that reports a failed allocation, the
 * constant strings that nodes point to without owning them, the byte comparison of a node's name,
 * the sibling linking that the XML and SGML sides share and a small explicit stack for the walks
 * whose depth comes from the tree (release, writers, dump), which keeps its first frames inline so
 * that shallow trees are walked without heap traffic.
 */
#ifndef SELTO_XMLNODEPRIVATE_H
#define SELTO_XMLNODEPRIVATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "Except.h"
#include "XmlNode.h"

/* Reports a failed allocation of the node module ("XmlNode" / "MA", level 2). */
inline void XmlNodeReportMemory() {
    ExceptSetError("XmlNode", "MA", "memory allocation failed", "", "", 2);
}

/* A heap copy of the `length` bytes at `text` (which holds no NUL among them), terminated; null
 * after a report when memory runs out. */
inline char *XmlNodeStrndup(const char *text, size_t length) {
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        XmlNodeReportMemory();
        return nullptr;
    }
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

/* A heap copy of str; null for null, and null after a report when memory runs out. */
inline char *XmlNodeStrdup(const char *str) {
    if (str == nullptr) {
        return nullptr;
    }
    size_t length = strlen(str) + 1;
    char *copy = static_cast<char *>(malloc(length));
    if (copy == nullptr) {
        XmlNodeReportMemory();
        return nullptr;
    }
    memcpy(copy, str, length);
    return copy;
}

/* A constant string stored in a char * field of a node that does not own it ("#text", ""). The
 * library never writes through such a field. */
inline char *XmlNodeConstant(const char *text) {
    return const_cast<char *>(text);
}

/* Asks for every cache line of a record, for a walk that reads it a little later: the record
 * spans two or three lines, and walks read both ends (links first, ownership flags last). */
inline void XmlNodePrefetchRecord(const XmlNode *node) {
    const char *bytes = reinterpret_cast<const char *>(node);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + sizeof(XmlNode) / 2);
    __builtin_prefetch(bytes + sizeof(XmlNode) - 1);
}

/* Records of a tree built in document order lie one after another in the blocks they were
 * carved from, so a walk in that order reads next the records that follow the current one in
 * memory: asked for this far ahead, they arrive while the walk works on the ones before (the
 * release of a 17 MB document's tree 25% faster, measured with 8, 16 and 32 records ahead). A
 * hint only: the address is computed as an integer and never read. */
inline void XmlNodePrefetchAhead(const XmlNode *node) {
    constexpr uintptr_t ahead = 32 * sizeof(XmlNode);
    const uintptr_t at = reinterpret_cast<uintptr_t>(node) + ahead;
    __builtin_prefetch(reinterpret_cast<const void *>(at));
    __builtin_prefetch(reinterpret_cast<const void *>(at + sizeof(XmlNode) / 2));
}

/* The child under `node`'s cursor, the cursor moved to the next one (XmlNextNode). The next
 * child's record is asked for as well: the caller reads it after this child's subtree. */
inline XmlNode *XmlNodeCursorNext(XmlNode *node) {
    XmlNode *child = node->nextNode;
    if (child != nullptr) {
        XmlNodePrefetchAhead(child);
        node->nextNode = child->nextSibling;
        if (node->nextNode != nullptr) {
            XmlNodePrefetchRecord(node->nextNode);
        }
    }
    return child;
}

/* True when the node's name is exactly `name` (byte comparison); a missing name matches nothing. */
inline bool XmlNodeNameIs(const XmlNode *node, const char *name) {
    return node->name != nullptr && name != nullptr && strcmp(node->name, name) == 0;
}

/* Links n2 into n1's chain right after n1, under n1's parent. After the last child of a parent
 * the parent's own append, appendLast(parent, n2), links it: the XML and SGML appends differ in
 * what else they set (the cursor, the mark's kind). Without a parent n2 simply follows n1. Like
 * every linking operation it expects n2 detached and leaves a former place of n2 as it was.
 * Serves XmlInsertAfter and SgmlInsertAfter, which see the same record. Returns n2. */
template <typename AppendLast>
inline XmlNode *XmlNodeLinkAfter(XmlNode *n1, XmlNode *n2, AppendLast appendLast) {
    XmlNode *parent = n1->parent;
    XmlNode *after = n1->nextSibling;
    n2->parent = parent;
    if (after == nullptr) {
        if (parent != nullptr) {
            appendLast(parent, n2);
        } else {
            n2->previousSibling = n1;
            n1->nextSibling = n2;
            n2->nextSibling = nullptr;
        }
    } else {
        n2->nextSibling = after;
        after->previousSibling = n2;
        n2->previousSibling = n1;
        n1->nextSibling = n2;
    }
    return n2;
}

/* Links n2 into n1's chain right before n1, under n1's parent, which gets n2 as its first child
 * when n1 was. Serves XmlInsertBefore and SgmlInsertBefore. Returns n2. */
inline XmlNode *XmlNodeLinkBefore(XmlNode *n1, XmlNode *n2) {
    XmlNode *parent = n1->parent;
    XmlNode *before = n1->previousSibling;
    n2->parent = parent;
    if (before == nullptr) {
        if (parent != nullptr) {
            parent->firstChild = n2;
        }
        n1->previousSibling = n2;
        n2->nextSibling = n1;
        n2->previousSibling = nullptr;
    } else {
        n2->previousSibling = before;
        before->nextSibling = n2;
        n2->nextSibling = n1;
        n1->previousSibling = n2;
    }
    return n2;
}

/* XmlElementCreate and XmlTextCreate for a tag or text given by its `length` bytes (no NUL among
 * them), as the parser finds them in the text it reads: the same node, without measuring. */
XmlNode *XmlElementCreateSized(const char *tag, size_t length);
XmlText *XmlTextCreateSized(const char *text, size_t length);

/* The record traffic of one node made and released at once (XmlNodeCreate, then XmlFree of the
 * lone node): the counters and the free list end as they would, without touching the heap for a
 * name. The parser uses it for an end tag that closes its element. */
void XmlNodeCycleRecord();

/* Stores a copy of v1 ("" for null) as the attribute's value, releasing the old value it owned;
 * the attribute stays where it is. Returns the attribute. */
XmlNode *XmlAttributeReplaceValue(XmlNode *attribute, const char *v1);

/* Sets the attributes of one element in turn with exactly the effect of XmlSetAttribute on each
 * (a repeated name replaces the value in place, a new one is appended, the list's cursor ends
 * where the walk leaves it), for a reader that sets many attributes on the same element: after
 * the first few, names are found through a hash index over the list instead of a walk along it,
 * so n attributes cost O(n) in all. While the object lives, the element's attribute list must
 * change only through Set. When the index cannot be allocated, Set walks as XmlSetAttribute does.
 */
class XmlAttributeIndex {
  public:
    explicit XmlAttributeIndex(XmlNode *element) : element_(element) {}
    XmlAttributeIndex(const XmlAttributeIndex &) = delete;
    XmlAttributeIndex &operator=(const XmlAttributeIndex &) = delete;
    ~XmlAttributeIndex() { free(slots_); }

    XmlNode *Element() const { return element_; }
    /* XmlSetAttribute(element, n1, v1). */
    XmlNode *Set(const char *n1, const char *v1);

  private:
    bool Build();
    bool Insert(XmlNode *attribute);
    bool Grow();

    XmlNode *element_;
    XmlNode **slots_ = nullptr; /* open addressing, linear probing; null marks a free slot */
    size_t mask_ = 0;           /* slot count - 1 (a power of two minus one) */
    size_t count_ = 0;
    unsigned walked_ = 0;   /* sets done by walking before the index is built */
    bool disabled_ = false; /* an allocation failed: walk from then on */
};

/* A last-in, first-out stack of walk frames. The first InlineFrames frames live inside the object;
 * deeper walks grow into the heap. A failed growth is reported ("XmlNode" / "MA") and Push
 * returns false. */
template <typename Frame, size_t InlineFrames = 32> class XmlNodeStack {
    static_assert(std::is_trivially_copyable_v<Frame>, "frames are moved with memcpy");

  public:
    XmlNodeStack() = default;
    XmlNodeStack(const XmlNodeStack &) = delete;
    XmlNodeStack &operator=(const XmlNodeStack &) = delete;
    ~XmlNodeStack() {
        if (frames_ != inline_) {
            free(frames_);
        }
    }

    bool Empty() const { return count_ == 0; }
    /* The newest frame; invalidated by the next Push. */
    Frame &Top() { return frames_[count_ - 1]; }
    void Pop() { count_--; }
    bool Push(const Frame &frame) {
        if (count_ == capacity_ && !Grow()) {
            return false;
        }
        frames_[count_++] = frame;
        return true;
    }

  private:
    bool Grow() {
        size_t capacity = capacity_ * 2;
        Frame *frames = static_cast<Frame *>(malloc(capacity * sizeof(Frame)));
        if (frames == nullptr) {
            XmlNodeReportMemory();
            return false;
        }
        memcpy(static_cast<void *>(frames), static_cast<const void *>(frames_),
               count_ * sizeof(Frame));
        if (frames_ != inline_) {
            free(frames_);
        }
        frames_ = frames;
        capacity_ = capacity;
        return true;
    }

    Frame inline_[InlineFrames];
    Frame *frames_ = inline_;
    size_t count_ = 0;
    size_t capacity_ = InlineFrames;
};

#endif
