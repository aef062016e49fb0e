/*
 * XmlElement.cpp: elements and the leaf view.
 *
 * An element owns a copy of its tag; its subType is XmlElementKindOrdinary, or XmlElementKindEmpty
 * for one read as a single tag (and written as one). A leaf is an element whose only child is a
 * text node, such as <occ>2</occ>.
 */
#include <stdlib.h>

#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Elements ============================================================================== */

namespace {

/* An ordinary element owning `tag` (a copy made by the caller; null leaves it without a name). */
XmlNode *XmlElementAdopt(char *tag) {
    XmlNode *element = XmlNodeCreate(XmlKindElement);
    if (element == nullptr) {
        free(tag);
        return nullptr;
    }
    element->name = tag;
    element->nameToFree = tag != nullptr;
    element->subType = XmlElementKindOrdinary;
    return element;
}

} // namespace

/* A tag that cannot be copied leaves the element without a name (null, not owned). */
XmlNode *XmlElementCreate(const char *str) {
    return XmlElementAdopt(XmlNodeStrdup(str));
}

XmlNode *XmlElementCreateSized(const char *tag, size_t length) {
    return XmlElementAdopt(XmlNodeStrndup(tag, length));
}

XmlNode *XmlElementSetOrdinary(XmlNode *e1) {
    if (e1 != nullptr && e1->nodeType == XmlKindElement) {
        e1->subType = XmlElementKindOrdinary;
    }
    return e1;
}

char *XmlTextTakeValue(XmlNode *x1) {
    if (x1 == nullptr || x1->nodeType != XmlKindText || !x1->valueToFree) {
        return nullptr;
    }
    x1->valueToFree = 0;
    return x1->value;
}

/* ==== Leaves ================================================================================ */

XmlLeaf *XmlLeafCreate(const char *t1, const char *s1) {
    if (t1 == nullptr) {
        return s1 != nullptr ? XmlTextCreate(s1) : nullptr;
    }
    XmlNode *element = XmlElementCreate(t1);
    if (element != nullptr && s1 != nullptr) {
        XmlAppendChild(element, XmlTextCreate(s1));
    }
    return element;
}

XmlLeaf *XmlIsLeaf(XmlNode *x1) {
    if (x1 == nullptr || x1->nodeType != XmlKindElement) {
        return nullptr;
    }
    const XmlNode *child = x1->firstChild;
    if (child == nullptr || child->nodeType != XmlKindText || child->nextSibling != nullptr) {
        return nullptr;
    }
    return x1;
}

char *XmlLeafText(XmlLeaf *xl1) {
    if (xl1 == nullptr || xl1->firstChild == nullptr) {
        return nullptr;
    }
    return xl1->firstChild->value;
}

XmlNode *XmlLeafSetText(XmlLeaf *xl1, const char *s1) {
    if (xl1 == nullptr) {
        return nullptr;
    }
    XmlFree(xl1->firstChild);
    XmlAppendChild(xl1, XmlTextCreate(s1));
    return xl1;
}
