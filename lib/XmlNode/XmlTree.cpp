/*
 * XmlTree.cpp: linking nodes into ordered trees and walking them with the child cursor.
 *
 * A node's children are a doubly linked chain from firstChild to lastChild. The cursor of a node
 * (nextNode) is the child that XmlNextNode hands out next; only the walkers and XmlAppendChild
 * (when it gives an empty node its first child) move it. None of these operations detaches a node
 * from a former place before linking it: callers link detached nodes.
 */
#include <string.h>

#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Walking =============================================================================== */

XmlNode *XmlNextNode(XmlNode *n1) {
    if (n1 == nullptr) {
        return nullptr;
    }
    return XmlNodeCursorNext(n1);
}

/* ==== Linking =============================================================================== */

XmlNode *XmlAppendChild(XmlNode *n1, XmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    n2->parent = n1;
    if (n1->firstChild == nullptr) {
        n1->firstChild = n2;
        n1->lastChild = n2;
        n1->nextNode = n2;
    } else {
        n1->lastChild->nextSibling = n2;
        n2->previousSibling = n1->lastChild;
        n1->lastChild = n2;
    }
    return n2;
}

XmlNode *XmlInsertAfter(XmlNode *n1, XmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    return XmlNodeLinkAfter(n1, n2, XmlAppendChild);
}

XmlNode *XmlInsertBefore(XmlNode *n1, XmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    return XmlNodeLinkBefore(n1, n2);
}

XmlNode *XmlAddFirstChild(XmlNode *np, XmlNode *ns) {
    if (np == nullptr) {
        return nullptr; /* no parent: nothing is linked */
    }
    if (np->firstChild != nullptr) {
        XmlInsertBefore(np->firstChild, ns);
    } else {
        XmlAppendChild(np, ns);
    }
    return ns;
}

XmlNode *XmlReplaceChild(XmlNode *x1, XmlNode *x2) {
    if (x1 == nullptr || x2 == nullptr) {
        return x2;
    }
    if (x2->parent != nullptr) {
        XmlRemoveChild(x2);
    }
    XmlNode *parent = x1->parent;
    if (parent == nullptr) {
        return x2;
    }
    XmlNode *before = x1->previousSibling;
    XmlNode *after = x1->nextSibling;
    XmlRemoveChild(x1);
    if (before != nullptr) {
        XmlInsertAfter(before, x2);
    } else if (after != nullptr) {
        XmlInsertBefore(after, x2);
    } else {
        XmlAppendChild(parent, x2);
    }
    return x2;
}

XmlNode *XmlFreeNodeInTree(XmlNode *x1) {
    if (x1 == nullptr) {
        return nullptr;
    }
    if (x1->firstChild == nullptr) {
        XmlFree(x1);
        return nullptr;
    }
    XmlNode *before = x1->previousSibling;
    XmlNode *parent = x1->parent;
    XmlNode *after = x1->nextSibling;
    XmlNode *holder = XmlElementCreate("#store");
    if (holder == nullptr) {
        return nullptr;
    }
    x1->nextNode = x1->firstChild;
    for (XmlNode *child; (child = XmlNextNode(x1)) != nullptr;) {
        XmlRemoveChild(child);
        XmlAppendChild(holder, child);
    }
    if (parent == nullptr) {
        /* A chain without parent is not unlinked by XmlFree: close the gap here, so that the
         * children take x1's place between its former neighbours. */
        if (before != nullptr) {
            before->nextSibling = after;
        }
        if (after != nullptr) {
            after->previousSibling = before;
        }
        x1->previousSibling = nullptr;
        x1->nextSibling = nullptr;
    }
    XmlFree(x1);
    XmlNode *first = nullptr;
    holder->nextNode = holder->firstChild;
    for (XmlNode *child; (child = XmlNextNode(holder)) != nullptr;) {
        XmlRemoveChild(child);
        if (before != nullptr) {
            XmlInsertAfter(before, child);
        } else if (parent != nullptr) {
            XmlAddFirstChild(parent, child);
        } else if (after != nullptr) {
            XmlInsertBefore(after, child);
        }
        /* With neither parent nor neighbours the children stay a chain of their own. */
        before = child;
        if (first == nullptr) {
            first = child;
        }
    }
    XmlFree(holder);
    return first;
}

/* ==== Lookup and counting =================================================================== */

/* The cursor ends where a walk from the first child would leave it: on the found child's next
 * sibling, or exhausted. */
XmlNode *XmlGetFirstChildByTagName(XmlNode *n1, const char *t1) {
    if (n1 == nullptr) {
        return nullptr;
    }
    for (XmlNode *child = n1->firstChild; child != nullptr; child = child->nextSibling) {
        if (XmlNodeNameIs(child, t1)) {
            n1->nextNode = child->nextSibling;
            return child;
        }
    }
    n1->nextNode = nullptr;
    return nullptr;
}

XmlNode *XmlGetNextSiblingByTagName(XmlNode *n1, const char *t1) {
    if (n1 == nullptr) {
        return nullptr;
    }
    for (XmlNode *sibling = n1->nextSibling; sibling != nullptr; sibling = sibling->nextSibling) {
        if (XmlNodeNameIs(sibling, t1)) {
            return sibling;
        }
    }
    return nullptr;
}

int XmlLenght(XmlNode *x1) {
    if (x1 == nullptr) {
        return 0;
    }
    if (x1->nodeType == XmlKindText) {
        return x1->value != nullptr ? static_cast<int>(strlen(x1->value)) : 0;
    }
    int count = 0;
    for (const XmlNode *child = x1->firstChild; child != nullptr; child = child->nextSibling) {
        count++;
    }
    x1->nextNode = nullptr; /* where the counting walk leaves the cursor */
    return count;
}

int XmlLength(XmlNode *x1) {
    return XmlLenght(x1);
}
