/*
 * SgmlNodeTree.cpp: linking SGML nodes into trees, counting and numbering children.
 *
 * The twins of the XML linking operations, without any child cursor. Like them, the appending
 * operations expect a detached node: they neither unlink it from a former place nor clear its
 * own next link.
 */
#include <stdio.h>
#include <stdlib.h>

#include <limits>

#include "SgmlNodePrivate.h"

namespace {

/* Room for any int in decimal: sign, digits and the terminating nul. */
char bufConv[std::numeric_limits<int>::digits10 + 3];

} // namespace

SgmlNode *SgmlAddLast(SgmlNode *Pere, SgmlNode *Fils) {
    if (Pere == nullptr) {
        return nullptr;
    }
    if (Pere->subType == 'E') {
        /* An owned template gives way to the shared one, which must never be released. */
        if (Pere->formatToFree) {
            free(Pere->format);
            Pere->formatToFree = 0;
        }
        Pere->subType = 'S';
        Pere->format = SgmlNodeFormatMark;
    }
    if (Fils == nullptr) {
        return nullptr;
    }
    return SgmlLinkLast(Pere, Fils);
}

SgmlNode *SgmlInsertAfter(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    SgmlNode *father = n1->father;
    SgmlNode *following = n1->next;
    n2->father = father;
    if (following == nullptr) {
        if (father != nullptr) {
            SgmlAddLast(father, n2);
        } else {
            n2->prev = n1;
            n1->next = n2;
            n2->next = nullptr;
        }
    } else {
        n2->next = following;
        following->prev = n2;
        n2->prev = n1;
        n1->next = n2;
    }
    return n2;
}

SgmlNode *SgmlInsertBefore(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    SgmlNode *father = n1->father;
    SgmlNode *preceding = n1->prev;
    n2->father = father;
    if (preceding == nullptr) {
        if (father != nullptr) {
            father->first = n2;
        }
        n1->prev = n2;
        n2->next = n1;
        n2->prev = nullptr;
    } else {
        n2->prev = preceding;
        preceding->next = n2;
        n2->next = n1;
        n1->prev = n2;
    }
    return n2;
}

SgmlNode *SgmlAddFirst(SgmlNode *np, SgmlNode *ns) {
    // A null parent links nothing and gives null, as SgmlAddLast does.
    if (np == nullptr) {
        return nullptr;
    }
    if (np->first != nullptr) {
        SgmlInsertBefore(np->first, ns);
    } else {
        SgmlAddLast(np, ns);
    }
    return ns;
}

int SgmlCard(SgmlNode *n1) {
    if (n1 == nullptr) {
        return 0;
    }
    int count = 0;
    for (SgmlNode *child = n1->first; child != nullptr; child = child->next) {
        count++;
    }
    return count;
}

char *SgmlCardStr(SgmlNode *n1) {
    snprintf(bufConv, sizeof bufConv, "%d", SgmlCard(n1));
    return bufConv;
}

SgmlNode *SgmlGetSonNumber(SgmlNode *pere, int n) {
    if (pere == nullptr || n < 1) {
        return nullptr;
    }
    SgmlNode *child = pere->first;
    for (int number = 1; child != nullptr && number < n; number++) {
        child = child->next;
    }
    return child;
}
