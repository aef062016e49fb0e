/*
 * SgmlAtt.cpp: SGML attributes ('A') and attribute lists ('L').
 *
 * A mark's attributes are the children of one attribute list that hangs in the mark's info2 and
 * whose father is the mark. An attribute owns heap copies of its name (info1) and value (info2).
 */
#include <stdlib.h>
#include <string.h>

#include "SgmlNodePrivate.h"

SgmlNode *SgmlCreateAtt(const char *Id, const char *Val) {
    SgmlNode *attribute = SgmlCreateNode(SgmlKindAttribute);
    if (attribute != nullptr) {
        attribute->info1 = SgmlStrCopy(Id);
        attribute->info2.v = SgmlStrCopy(Val);
        attribute->format = SgmlNodeFormatAtt;
    }
    return attribute;
}

SgmlNode *SgmlCreateAttList(void) {
    return SgmlCreateNode(SgmlKindAttList);
}

SgmlNode *SgmlGetAttById(SgmlNode *Mark, const char *AttId) {
    if (AttId == nullptr) {
        return nullptr;
    }
    SgmlNode *node = Mark;
    while (node != nullptr) {
        switch (node->type) {
        case SgmlKindMark:
            node = node->info2.n;
            break;
        case SgmlKindAttList:
            node = node->first;
            break;
        case SgmlKindAttribute:
            if (node->info1 != nullptr && strcmp(node->info1, AttId) == 0) {
                return node;
            }
            node = node->next;
            break;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

char *SgmlGetAttValById(SgmlNode *Mark, const char *AttId) {
    SgmlNode *attribute = SgmlGetAttById(Mark, AttId);
    return attribute == nullptr ? nullptr : attribute->info2.v;
}

SgmlNode *SgmlAddAtt(SgmlNode *Mark, const char *Id, const char *Val) {
    SgmlNode *attribute = SgmlCreateAtt(Id, Val);
    SgmlNode *list = Mark->info2.n;
    if (list != nullptr) {
        SgmlAddLast(list, attribute);
    } else {
        list = SgmlCreateAttList();
        if (list == nullptr) {
            return attribute;
        }
        SgmlAddLast(list, attribute);
        list->father = Mark;
        Mark->info2.n = list;
    }
    return attribute;
}

SgmlNode *SgmlSetAtt(SgmlNode *mark, const char *attId, const char *attVal) {
    SgmlNode *attribute = SgmlGetAttById(mark, attId);
    if (attribute == nullptr) {
        SgmlAddAtt(mark, attId, attVal);
        return mark;
    }
    if (attVal == nullptr) {
        attVal = "";
    }
    size_t length = strlen(attVal);
    char *storage = attribute->info2.v;
    if (storage == nullptr || length > strlen(storage)) {
        // Without memory for the longer value the attribute keeps its old one.
        storage = static_cast<char *>(malloc(length + 1));
        if (storage == nullptr) {
            return mark;
        }
        free(attribute->info2.v);
        attribute->info2.v = storage;
    }
    memmove(storage, attVal, length + 1);
    return mark;
}

SgmlNode *SgmlNewAttList(SgmlNode *mark, SgmlNode *attList) {
    if (mark == nullptr) {
        return nullptr;
    }
    /* Handing a mark its own list again keeps the list rather than releasing it. */
    if (mark->info2.n != nullptr && mark->info2.n != attList) {
        SgmlFree(mark->info2.n);
        mark->info2.n = nullptr;
    }
    if (attList != nullptr) {
        mark->info2.n = attList;
        attList->father = mark;
    }
    return mark;
}

char *SgmlHasAtt(SgmlNode *n1, const char *a1, const char *v1) {
    if (n1 == nullptr) {
        return nullptr;
    }
    char *value = SgmlGetAttValById(n1, a1);
    if (value != nullptr && (v1 == nullptr || strcmp(value, v1) == 0)) {
        return value;
    }
    return nullptr;
}
