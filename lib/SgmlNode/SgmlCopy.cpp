/*
 * SgmlCopy.cpp: deep copies, detaching, ordered insertion and structural comparison of SGML
 * subtrees.
 *
 * Copies and comparisons walk the trees with explicit stacks rather than one nested call per
 * level and per sibling, so trees of any depth and sibling chains of any length are handled;
 * copies are made in the same order (a node, its attribute list, then its children in document
 * order) as the nested description gives.
 */
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "SgmlNodePrivate.h"

namespace {

/* ==== Copy helpers ========================================================================== */

/* A copy still to be filled: the source children from next on go under copy. */
struct SgmlCopyFrame {
    SgmlNode *copy;
    SgmlNode *next;
};

/* A copy of node alone, without its children or attribute list, or null for a kind without a
 * copy rule. The sub-kind is taken over directly, since the children are then linked with
 * SgmlLinkLast, which leaves it alone: an empty mark holding children stays an empty mark. */
SgmlNode *SgmlCopyOne(SgmlNode *source) {
    SgmlNode *copy = nullptr;
    switch (source->type) {
    case SgmlKindAttribute:
        copy = SgmlCreateAtt(source->info1, source->info2.v);
        break;
    case SgmlKindComment:
    case SgmlKindData:
        copy = SgmlCreateData();
        if (copy != nullptr) {
            SgmlPutData(copy, source->info1);
        }
        break;
    case SgmlKindAttList:
        copy = SgmlCreateAttList();
        break;
    case SgmlKindMark:
        copy = SgmlCreateMark(source->info1);
        break;
    default:
        return nullptr;
    }
    if (copy == nullptr) {
        return nullptr;
    }
    if (source->formatToFree) {
        // Without memory for an owned template the copy keeps the template of its creator.
        char *format = SgmlStrCopy(source->format);
        if (format != nullptr) {
            copy->format = format;
            copy->formatToFree = 1;
        }
    } else {
        copy->format = source->format;
    }
    copy->subType = source->subType;
    copy->cusType = source->cusType;
    copy->cusSubType = source->cusSubType;
    copy->cus1 = source->cus1;
    return copy;
}

/* Schedules what goes under a fresh copy: a mark's attribute list first, then the children. */
void SgmlCopySchedule(std::vector<SgmlCopyFrame> &stack, SgmlNode *source, SgmlNode *copy) {
    if (source->type != SgmlKindMark && source->type != SgmlKindAttList) {
        return;
    }
    stack.push_back({copy, source->first});
    if (source->type == SgmlKindMark && source->info2.n != nullptr) {
        SgmlNode *listCopy = SgmlCopyOne(source->info2.n);
        if (listCopy != nullptr) {
            copy->info2.n = listCopy;
            listCopy->father = copy;
            stack.push_back({listCopy, source->info2.n->first});
        }
    }
}

/* ==== Comparison helpers ==================================================================== */

bool SgmlTextEqual(const char *text1, const char *text2) {
    if (text1 == nullptr || text2 == nullptr) {
        return text1 == text2;
    }
    return strcmp(text1, text2) == 0;
}

/* Two present nodes compared alone; a mark's children are left to the caller. */
bool SgmlEqualOne(SgmlNode *n1, SgmlNode *n2) {
    if (n1->type != n2->type) {
        return false;
    }
    switch (n1->type) {
    case SgmlKindData:
        // Data nodes without text are equal to each other and differ from any with text.
        return SgmlTextEqual(n1->info1, n2->info1);
    case SgmlKindAttribute:
        return SgmlEqualAtt(n1, n2) != 0;
    case SgmlKindMark:
        return SgmlEqualMark(n1, n2) != 0;
    default:
        return false;
    }
}

/* Compares the sibling chains from n1 and n2 on, and all their marks' children. Without memory
 * for the stack the program ends here: no exception leaves the library. */
int SgmlEqualChains(SgmlNode *n1, SgmlNode *n2) noexcept {
    std::vector<std::pair<SgmlNode *, SgmlNode *>> stack{{n1, n2}};
    while (!stack.empty()) {
        auto [node1, node2] = stack.back();
        stack.pop_back();
        for (; node1 != nullptr || node2 != nullptr; node1 = node1->next, node2 = node2->next) {
            if (node1 == nullptr || node2 == nullptr || !SgmlEqualOne(node1, node2)) {
                return 0;
            }
            if (node1->type == SgmlKindMark) {
                stack.emplace_back(node1->first, node2->first);
            }
        }
    }
    return 1;
}

} // namespace

/* ==== Copying =============================================================================== */

namespace {

/* Copies what goes under root, the fresh copy of InputNode. Without memory for the stack the
 * program ends here: no exception leaves the library. */
void SgmlCopyBelow(SgmlNode *InputNode, SgmlNode *root) noexcept {
    std::vector<SgmlCopyFrame> stack;
    SgmlCopySchedule(stack, InputNode, root);
    while (!stack.empty()) {
        SgmlCopyFrame &frame = stack.back();
        SgmlNode *source = frame.next;
        if (source == nullptr) {
            stack.pop_back();
            continue;
        }
        frame.next = source->next;
        SgmlNode *parent = frame.copy;
        /* A child without a copy rule is left out, as is one that could not be copied. */
        SgmlNode *copy = SgmlCopyOne(source);
        if (copy != nullptr) {
            SgmlLinkLast(parent, copy);
            SgmlCopySchedule(stack, source, copy);
        }
    }
}

} // namespace

SgmlNode *SgmlCopy(SgmlNode *InputNode) {
    if (InputNode == nullptr) {
        return nullptr;
    }
    SgmlNode *root = SgmlCopyOne(InputNode);
    if (root != nullptr) {
        SgmlCopyBelow(InputNode, root);
    }
    return root;
}

SgmlNode *SgmlCopyChildren(SgmlNode *n1, SgmlNode *n2) {
    if (n2 == nullptr) {
        return n1;
    }
    for (SgmlNode *child = n2->first; child != nullptr; child = child->next) {
        SgmlAddLast(n1, SgmlCopy(child));
    }
    return n1;
}

/* ==== Detaching ============================================================================= */

SgmlNode *SgmlCut(SgmlNode *Noeud) {
    if (Noeud == nullptr) {
        return nullptr;
    }
    SgmlNode *father = Noeud->father;
    if (Noeud->type == SgmlKindAttList) {
        if (father != nullptr) {
            father->info2.n = nullptr;
            Noeud->father = nullptr;
        }
        return Noeud;
    }
    if (father == nullptr) {
        return Noeud;
    }
    SgmlNode *preceding = Noeud->prev;
    SgmlNode *following = Noeud->next;
    Noeud->father = nullptr;
    Noeud->next = nullptr;
    Noeud->prev = nullptr;
    SgmlCloseGap(father, preceding, following);
    return Noeud;
}

void SgmlCutAndFree(SgmlNode *noeud) {
    SgmlFree(SgmlCut(noeud));
}

/* ==== Ordered insertion ===================================================================== */

SgmlNode *SgmlInsertTagBeforeGreater(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    for (SgmlNode *sibling = n1;; sibling = sibling->next) {
        if (SgmlTagCompare(sibling->info1, n2->info1) > 0) {
            SgmlInsertBefore(sibling, n2);
            break;
        }
        if (sibling->next == nullptr) {
            SgmlInsertAfter(sibling, n2);
            break;
        }
    }
    return n2;
}

SgmlNode *SgmlAddSonTagBeforeGreater(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    if (n1->first != nullptr) {
        SgmlInsertTagBeforeGreater(n1->first, n2);
    } else {
        SgmlAddLast(n1, n2);
    }
    return n2;
}

/* ==== Comparison ============================================================================ */

int SgmlEqualAtt(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return n1 == n2;
    }
    return SgmlTextEqual(n1->info1, n2->info1) && SgmlTextEqual(n1->info2.v, n2->info2.v);
}

int SgmlEqualSubListAtt(SgmlNode *n1, SgmlNode *n2) {
    for (; n1 != nullptr; n1 = n1->next, n2 = n2->next) {
        if (n2 == nullptr || !SgmlEqualAtt(n1, n2)) {
            return 0;
        }
    }
    return n2 == nullptr;
}

int SgmlEqualMark(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return n1 == n2;
    }
    if (!SgmlTextEqual(n1->info1, n2->info1)) {
        return 0;
    }
    SgmlNode *list1 = n1->info2.n;
    SgmlNode *list2 = n2->info2.n;
    if (list1 != nullptr && list2 != nullptr) {
        return SgmlEqualSubListAtt(list1->first, list2->first);
    }
    return list1 == list2;
}

int SgmlEqualSubTree(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return n1 == n2;
    }
    if (!SgmlEqualOne(n1, n2)) {
        return 0;
    }
    if (n1->type != SgmlKindMark) {
        return 1;
    }
    return SgmlEqualChains(n1->first, n2->first);
}

int SgmlEqualListSubTree(SgmlNode *n1, SgmlNode *n2) {
    return SgmlEqualChains(n1, n2);
}
