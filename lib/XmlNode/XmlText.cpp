/*
 * XmlText.cpp: text nodes and the text queries of a tree.
 *
 * A text node is named by the constant "#text" and owns a copy of its text (or points to the
 * constant "" when made from null). The queries walk with explicit stacks rather than recursion,
 * since the depth of a tree comes from the text it was read from; they move no cursor.
 */
#include <stdlib.h>

#include "Buffer.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Text nodes ============================================================================ */

XmlText *XmlTextCreate(const char *str) {
    XmlNode *text = XmlNodeCreate(XmlKindText);
    if (text == nullptr) {
        return nullptr;
    }
    text->name = XmlNodeConstant("#text");
    if (str != nullptr) {
        text->value = XmlNodeStrdup(str);
        text->valueToFree = text->value != nullptr;
    } else {
        text->value = XmlNodeConstant("");
    }
    return text;
}

XmlText *XmlTextCreateSized(const char *str, size_t length) {
    XmlNode *text = XmlNodeCreate(XmlKindText);
    if (text == nullptr) {
        return nullptr;
    }
    text->name = XmlNodeConstant("#text");
    text->value = XmlNodeStrndup(str, length);
    text->valueToFree = text->value != nullptr;
    return text;
}

/* ==== Text queries ========================================================================== */

/*
 * Depth-first from x1 and along its following siblings. A text node ends the search of the chain
 * it stands in: its value is the answer, and a text without value sends the search on to the
 * next sibling of the node whose children were being searched.
 */
char *XmlGetFirstText(XmlNode *x1) {
    XmlNodeStack<XmlNode *> parents; /* nodes whose children are being searched */
    XmlNode *node = x1;
    for (;;) {
        if (node != nullptr && node->nodeType == XmlKindText && node->value != nullptr) {
            return node->value;
        }
        if (node != nullptr && node->nodeType != XmlKindText) {
            if (node->firstChild != nullptr) {
                if (!parents.Push(node)) {
                    return nullptr;
                }
                node = node->firstChild;
            } else {
                node = node->nextSibling;
            }
            continue;
        }
        /* End of a chain (or a text without value): resume after the node we descended from. */
        if (parents.Empty()) {
            return nullptr;
        }
        node = parents.Top()->nextSibling;
        parents.Pop();
    }
}

namespace {

/* Kinds whose text content is the concatenation of their children's. */
bool XmlTextIsComposite(const XmlNode *node) {
    return node->nodeType == XmlKindElement || node->nodeType == XmlKindAttribute ||
           node->nodeType == XmlKindDocumentFragment;
}

/* Kinds whose text content is their own value. */
bool XmlTextIsLiteral(const XmlNode *node) {
    return node->nodeType == XmlKindText || node->nodeType == XmlKindProcessingInstruction ||
           node->nodeType == XmlKindComment;
}

} // namespace

char *XmlGetTextContent(XmlNode *xn) {
    if (xn == nullptr) {
        return nullptr;
    }
    if (XmlTextIsLiteral(xn)) {
        return xn->value;
    }
    if (!XmlTextIsComposite(xn)) {
        return nullptr;
    }
    Buffer *content = BufferCreate(50, 100);
    if (content == nullptr) {
        return nullptr;
    }
    /* The values of the literal nodes below xn in document order, descending into composites. */
    XmlNodeStack<XmlNode *> pending; /* next sibling to visit at each open level */
    XmlNode *node = xn->firstChild;
    while (node != nullptr || !pending.Empty()) {
        if (node == nullptr) {
            node = pending.Top();
            pending.Pop();
            continue;
        }
        if (XmlTextIsLiteral(node)) {
            BufferStrcat(content, node->value);
        } else if (XmlTextIsComposite(node) && node->firstChild != nullptr) {
            if (node->nextSibling != nullptr && !pending.Push(node->nextSibling)) {
                break;
            }
            node = node->firstChild;
            continue;
        }
        node = node->nextSibling;
    }
    char *result = BufferSave(content);
    BufferFree(content);
    return result;
}
