/*
 * SgmlNodePrivate.h: helpers shared by the units of the SGML node module.
 *
 * Not part of the public interface: string copies that accept null, the plain append that the
 * deep copy uses (it sets the sub-kind of its copies itself) and the closing of the gap a node
 * leaves in its sibling chain.
 */
#ifndef SELTO_SGMLNODEPRIVATE_H
#define SELTO_SGMLNODEPRIVATE_H

#include <stdlib.h>
#include <string.h>

#include "SgmlNode.h"

/* A heap copy of str, or null for null (and when no memory could be had). */
inline char *SgmlStrCopy(const char *str) {
    if (str == nullptr) {
        return nullptr;
    }
    size_t length = strlen(str) + 1;
    char *copy = static_cast<char *>(malloc(length));
    if (copy != nullptr) {
        memcpy(copy, str, length);
    }
    return copy;
}

/* Tag order of the ordered insertion: byte order, a missing tag counting as the empty one. */
inline int SgmlTagCompare(const char *tag1, const char *tag2) {
    return strcmp(tag1 == nullptr ? "" : tag1, tag2 == nullptr ? "" : tag2);
}

/* Appends child after the last child of parent, touching no sub-kind or template. */
inline SgmlNode *SgmlLinkLast(SgmlNode *parent, SgmlNode *child) {
    child->father = parent;
    if (parent->first == nullptr) {
        parent->first = child;
        parent->last = child;
    } else {
        parent->last->next = child;
        child->prev = parent->last;
        parent->last = child;
    }
    return child;
}

/* Links prev and next of a node taken out of its chain to each other; the father's first and
 * last are only written when there is a father. */
inline void SgmlCloseGap(SgmlNode *father, SgmlNode *prev, SgmlNode *next) {
    if (prev != nullptr && next != nullptr) {
        prev->next = next;
        next->prev = prev;
    } else if (prev != nullptr) {
        prev->next = nullptr;
        if (father != nullptr) {
            father->last = prev;
        }
    } else if (next != nullptr) {
        next->prev = nullptr;
        if (father != nullptr) {
            father->first = next;
        }
    } else if (father != nullptr) {
        father->first = nullptr;
        father->last = nullptr;
    }
}

#endif
