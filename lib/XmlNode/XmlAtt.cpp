/*
 * XmlAtt.cpp: attributes and attribute lists.
 *
 * The attributes of an element (or document type) are the children of one attribute-list node
 * (kind 17, named "#listAttributes") that hangs in the owner's attributes field and points back
 * to the owner through parent. Attributes keep the order in which each name was first set; a
 * lookup walks the list with the list's own cursor.
 */
#include <stdlib.h>
#include <string.h>

#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Creation ============================================================================== */

XmlNode *XmlAttributeCreate(const char *n1, const char *v1) {
    char *name = XmlNodeStrdup(n1);
    char *value = XmlNodeStrdup(v1 != nullptr ? v1 : "");
    XmlNode *attribute = XmlNodeCreate(XmlKindAttribute);
    if (attribute == nullptr) {
        free(name);
        free(value);
        return nullptr;
    }
    attribute->name = name;
    attribute->nameToFree = name != nullptr;
    attribute->value = value;
    attribute->valueToFree = value != nullptr;
    return attribute;
}

XmlNode *XmlListAttributesCreate(void) {
    XmlNode *list = XmlNodeCreate(XmlKindListAttributes);
    if (list != nullptr) {
        list->name = XmlNodeConstant("#listAttributes");
    }
    return list;
}

XmlNode *XmlSetListAttributes(XmlNode *e1, XmlNode *l1) {
    if (e1 == nullptr) {
        return nullptr;
    }
    e1->attributes = l1;
    if (l1 != nullptr) {
        l1->parent = e1;
    }
    return e1;
}

/* ==== Queries =============================================================================== */

XmlNode *XmlGetAttributeNode(XmlNode *e1, const char *n1) {
    if (e1 == nullptr || e1->attributes == nullptr) {
        return nullptr;
    }
    return XmlGetFirstChildByTagName(e1->attributes, n1);
}

char *XmlGetAttribute(XmlNode *x1, const char *a1) {
    XmlNode *attribute = XmlGetAttributeNode(x1, a1);
    return attribute != nullptr ? attribute->value : nullptr;
}

const char *XmlHasAttribute(XmlNode *x1, const char *a1, const char *v1) {
    if (x1 == nullptr || v1 == nullptr) {
        return nullptr;
    }
    const char *value = XmlGetAttribute(x1, a1);
    if (value != nullptr && strcmp(value, v1) == 0) {
        return v1;
    }
    return nullptr;
}

XmlNode *XmlGetFirstChildTagAtt(XmlNode *x1, const char *t1, const char *a1, const char *v1) {
    if (x1 == nullptr) {
        return nullptr;
    }
    XmlNode *child = XmlGetFirstChildByTagName(x1, t1);
    if (child != nullptr && XmlHasAttribute(child, a1, v1) != nullptr) {
        return child;
    }
    return nullptr;
}

/* ==== Setting =============================================================================== */

/* A null value is stored as "", also when it updates an existing attribute. */
XmlNode *XmlSetAttribute(XmlNode *e1, const char *n1, const char *v1) {
    if (e1 == nullptr) {
        return nullptr;
    }
    if (e1->attributes == nullptr) {
        XmlNode *list = XmlListAttributesCreate();
        if (list == nullptr) {
            return nullptr;
        }
        XmlNode *attribute = XmlAttributeCreate(n1, v1);
        XmlAppendChild(list, attribute);
        XmlSetListAttributes(e1, list);
        return attribute;
    }
    XmlNode *attribute = XmlGetFirstChildByTagName(e1->attributes, n1);
    if (attribute != nullptr) {
        char *value = XmlNodeStrdup(v1 != nullptr ? v1 : "");
        if (attribute->valueToFree) {
            free(attribute->value);
        }
        attribute->value = value;
        attribute->valueToFree = value != nullptr;
        return attribute;
    }
    attribute = XmlAttributeCreate(n1, v1);
    XmlAppendChild(e1->attributes, attribute);
    return attribute;
}
