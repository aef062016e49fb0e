/*
 * XmlAtt.cpp: attributes and attribute lists.
 *
 * The attributes of an element (or document type) are the children of one attribute-list node
 * (kind 17, named "#listAttributes") that hangs in the owner's attributes field and points back
 * to the owner through parent. Attributes keep the order in which each name was first set; a
 * lookup walks the list with the list's own cursor. A reader setting many attributes on one
 * element goes through XmlAttributeIndex, which finds the names by hashing instead of walking and
 * leaves the list exactly as the walks would.
 */
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string_view>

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
        return XmlAttributeReplaceValue(attribute, v1);
    }
    attribute = XmlAttributeCreate(n1, v1);
    XmlAppendChild(e1->attributes, attribute);
    return attribute;
}

XmlNode *XmlAttributeReplaceValue(XmlNode *attribute, const char *v1) {
    char *value = XmlNodeStrdup(v1 != nullptr ? v1 : "");
    if (attribute->valueToFree) {
        free(attribute->value);
    }
    attribute->value = value;
    attribute->valueToFree = value != nullptr;
    return attribute;
}

/* ==== Indexed setting ======================================================================= */

namespace {

/* Sets walked along the list before an element's attributes are indexed, so that small tags
 * allocate no table. Measured per attribute read: a tag of 12 costs the same either way (about
 * 120 ns); of 32, 117 ns indexed against 159 ns walked; of 64, 138 ns against 225 ns. */
constexpr unsigned kWalkedSets = 8;
constexpr size_t kFirstSlots = 64;

inline size_t XmlAttributeHash(const char *name) {
    return std::hash<std::string_view>{}(std::string_view(name));
}

/* The slot holding the attribute named `name` (never null), or the free slot where it belongs. */
inline size_t XmlAttributeProbe(XmlNode *const *slots, size_t mask, const char *name) {
    size_t slot = XmlAttributeHash(name) & mask;
    while (slots[slot] != nullptr && !XmlNodeNameIs(slots[slot], name)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

} // namespace

/* Indexes the list's attributes; a name met twice is found at its first place, as the walk finds
 * it. False when there is no attribute yet (try again later) or no memory (walk from then on). */
bool XmlAttributeIndex::Build() {
    XmlNode *list = element_->attributes;
    if (list == nullptr || list->firstChild == nullptr) {
        return false;
    }
    size_t attributes = 0;
    for (XmlNode *child = list->firstChild; child != nullptr; child = child->nextSibling) {
        attributes++;
    }
    size_t slotCount = kFirstSlots;
    while (slotCount / 2 <= attributes) {
        slotCount *= 2;
    }
    slots_ = static_cast<XmlNode **>(calloc(slotCount, sizeof(XmlNode *)));
    if (slots_ == nullptr) {
        disabled_ = true;
        return false;
    }
    mask_ = slotCount - 1;
    for (XmlNode *child = list->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->name != nullptr) {
            size_t slot = XmlAttributeProbe(slots_, mask_, child->name);
            if (slots_[slot] == nullptr) {
                slots_[slot] = child;
                count_++;
            }
        }
    }
    return true;
}

/* Doubles the table, keeping it at most half full. False, with the index dropped, when memory
 * runs out. */
bool XmlAttributeIndex::Grow() {
    size_t slotCount = (mask_ + 1) * 2;
    XmlNode **slots = static_cast<XmlNode **>(calloc(slotCount, sizeof(XmlNode *)));
    if (slots == nullptr) {
        free(slots_);
        slots_ = nullptr;
        disabled_ = true;
        return false;
    }
    for (size_t old = 0; old <= mask_; old++) {
        if (slots_[old] != nullptr) {
            slots[XmlAttributeProbe(slots, slotCount - 1, slots_[old]->name)] = slots_[old];
        }
    }
    free(slots_);
    slots_ = slots;
    mask_ = slotCount - 1;
    return true;
}

/* Adds a new attribute, whose name is not indexed yet; false when the index had to be dropped. */
bool XmlAttributeIndex::Insert(XmlNode *attribute) {
    if ((count_ + 1) * 2 > mask_ + 1 && !Grow()) {
        return false;
    }
    slots_[XmlAttributeProbe(slots_, mask_, attribute->name)] = attribute;
    count_++;
    return true;
}

XmlNode *XmlAttributeIndex::Set(const char *n1, const char *v1) {
    if (slots_ == nullptr && !disabled_ && walked_ >= kWalkedSets) {
        Build();
    }
    if (slots_ == nullptr || n1 == nullptr) {
        if (walked_ < kWalkedSets) {
            walked_++;
        }
        return XmlSetAttribute(element_, n1, v1);
    }
    /* What XmlSetAttribute does on a list that is not empty, with the lookup's cursor effect:
     * the cursor moves past the attribute found, or to null when there is none. */
    XmlNode *list = element_->attributes;
    const size_t slot = XmlAttributeProbe(slots_, mask_, n1);
    if (slots_[slot] != nullptr) {
        list->nextNode = slots_[slot]->nextSibling;
        return XmlAttributeReplaceValue(slots_[slot], v1);
    }
    list->nextNode = nullptr;
    XmlNode *attribute = XmlAttributeCreate(n1, v1);
    XmlAppendChild(list, attribute);
    if (attribute != nullptr && attribute->name != nullptr) {
        Insert(attribute);
    }
    return attribute;
}
