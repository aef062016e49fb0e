/*
 * SgmlNodeTree.cpp: linking SGML nodes into trees, counting and numbering children.
 *
 * The twins of the XML linking operations, without any child cursor; the insertions are the XML
 * side's own sibling linking (XmlNodePrivate.h), with the SGML append at the end of a chain. Like
 * them, the appending operations expect a detached node: they neither unlink it from a former
 * place nor clear its own next link.
 */
#include <stdio.h>
#include <stdlib.h>

#include <limits>

#include "SgmlNodePrivate.h"
#include "XmlNodePrivate.h"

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
    return SgmlFromXml(
        XmlNodeLinkAfter(XmlFromSgml(n1), XmlFromSgml(n2), [](XmlNode *father, XmlNode *child) {
            SgmlAddLast(SgmlFromXml(father), SgmlFromXml(child));
        }));
}

SgmlNode *SgmlInsertBefore(SgmlNode *n1, SgmlNode *n2) {
    if (n1 == nullptr || n2 == nullptr) {
        return nullptr;
    }
    return SgmlFromXml(XmlNodeLinkBefore(XmlFromSgml(n1), XmlFromSgml(n2)));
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
