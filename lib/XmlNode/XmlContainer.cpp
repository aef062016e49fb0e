/*
 * XmlContainer.cpp: container nodes, which carry program values inside a document tree.
 *
 * A container is a kind-18 node whose subType tells what it carries (XmlContainerKind...). This
 * unit makes the containers, releases an owned payload by kind, prints a container as XML and
 * dumps it for debugging. Object containers (kind 20) find their ":dump" and ":free" methods by
 * type name in XmlContainerTypeTable.
 */
#include "XmlNode.h"

#include <stdlib.h>
#include <string.h>

#include "BufferParser.h"
#include "Except.h"
#include "RegExp.h"
#include "XmlNodePrivate.h"

StrSearchTable *XmlContainerTypeTable = nullptr;
Buffer *XmlContainerBufName = nullptr;

/* ==== Private helpers ======================================================================= */

namespace {

constexpr char XmlContainerName[] = "#container";

/* XmlContainerTypeTable starts with room for 10 methods and grows by 10 at a time. */
constexpr int XmlContainerTypeTableSize = 10;
constexpr int XmlContainerTypeTableIncr = 10;

/* Text for a format: a missing string prints as nothing rather than through a null pointer. */
const char *XmlContainerShown(const char *text) {
    return text == nullptr ? "" : text;
}

/* The method registered under the container's type name followed by suffix, or null. */
XmlContainerMethod XmlContainerFindMethod(XmlNode *c1, const char *suffix) {
    if (XmlContainerBufName == nullptr) {
        XmlContainerBufName = BufferCreate(10, 10);
        if (XmlContainerBufName == nullptr) {
            return nullptr;
        }
    }
    if (BufferStrcpy(XmlContainerBufName, XmlContainerShown(c1->custom.v)) == nullptr ||
        BufferStrcat(XmlContainerBufName, suffix) == nullptr || XmlContainerTypeTable == nullptr) {
        return nullptr;
    }
    char *method = StrSearch(XmlContainerTypeTable, XmlContainerBufName->buf);
    return reinterpret_cast<XmlContainerMethod>(method);
}

/* A node held by a payload is released with XmlFree, and a node that holds such a container again
 * nests one more release: one nesting per link of a chain of pointed nodes, which the caller can
 * make as long as it likes (an 8 MiB stack ran out at about 9,500 links). Up to
 * XmlContainerNestingLimit links deep the release nests, in the order of XmlFree; deeper nodes
 * are unlinked at once and released by the outermost release once its own node is gone, so any
 * chain fits the stack. */
constexpr int XmlContainerNestingLimit = 64;
int XmlContainerNesting = 0;
XmlNode *XmlContainerDeferred = nullptr; /* unlinked, awaiting release; linked by nextSibling */

void XmlContainerReleaseNode(XmlNode *node) {
    if (node == nullptr) {
        return;
    }
    /* The SGML release never comes back here, so an SGML node nests nothing. */
    if (XmlContainerNesting >= XmlContainerNestingLimit && node->nodeType != XmlKindSgml) {
        XmlRemoveChild(node);
        node->nextSibling = XmlContainerDeferred;
        XmlContainerDeferred = node;
        return;
    }
    XmlContainerNesting++;
    XmlFree(node);
    if (XmlContainerNesting == 1) {
        while (XmlNode *pending = XmlContainerDeferred) {
            XmlContainerDeferred = pending->nextSibling;
            pending->nextSibling = nullptr;
            XmlFreeContent(pending);
            XmlNodeBasicFree(pending);
        }
    }
    XmlContainerNesting--;
}

/* Releases a table payload (kinds 6 and 11) as the "freeMode" attribute asks: its first flag
 * ('y') the keys, its second flag ('y') the values; the table itself always goes. */
void XmlContainerTableFree(XmlNode *c1) {
    auto *table = reinterpret_cast<StrSearchTable *>(c1->value);
    if (table == nullptr) {
        return;
    }
    const char *freeMode = XmlGetAttribute(c1, "freeMode");
    if (freeMode == nullptr) {
        StrSearchTableFree(table);
        return;
    }
    const bool freeKeys = freeMode[0] == 'y';
    const bool freeValues = freeMode[0] != '\0' && freeMode[1] == 'y';
    if (freeValues) {
        StrSearchIteratorReset(table);
        while (StrSearchNext(table) != nullptr) {
            char *entryValue = table->table[table->currentPos].value;
            if (c1->subType == XmlContainerKindNodeTable) {
                XmlContainerReleaseNode(reinterpret_cast<XmlNode *>(entryValue));
            } else {
                free(entryValue);
            }
        }
    }
    if (freeKeys) {
        StrSearchTableFreeKey(table);
    } else {
        StrSearchTableFree(table);
    }
}

} // namespace

/* ==== Creators ============================================================================== */

XmlNode *XmlContainerCreate(int c1) {
    XmlNode *container = XmlNodeCreate(XmlKindContainer);
    if (container == nullptr) {
        return nullptr;
    }
    container->subType = static_cast<unsigned char>(c1 & 0xFF);
    container->name = XmlNodeConstant(XmlContainerName);
    return container;
}

XmlNode *XmlContainerIntegerCreate(int number) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindInteger);
    if (container != nullptr) {
        container->internalValue.l = number;
    }
    return container;
}

XmlNode *XmlContainerStringCreate(const char *s1) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindString);
    if (container != nullptr) {
        container->value = XmlNodeConstant(s1);
    }
    return container;
}

XmlNode *XmlContainerRegExpCreate(const char *s1) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindRegExp);
    if (container != nullptr) {
        container->name = XmlNodeConstant(s1);
        container->value = reinterpret_cast<char *>(RegExpCreate(s1));
    }
    return container;
}

XmlNode *XmlContainerBufferCreate(const char *s1) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindBuffer);
    if (container == nullptr) {
        return nullptr;
    }
    Buffer *payload = s1 != nullptr ? BufferFromString(s1) : BufferCreate(10, 10);
    container->value = reinterpret_cast<char *>(payload);
    container->valueToFree = 1;
    return container;
}

char *XmlContainerBufferString(XmlNode *x1) {
    if (x1->nodeType != XmlKindContainer || x1->subType != XmlContainerKindBuffer) {
        return nullptr;
    }
    const auto *payload = reinterpret_cast<Buffer *>(x1->value);
    return payload == nullptr ? nullptr : payload->buf;
}

XmlNode *XmlContainerXmlFunctionCreate(XmlContainerXmlFunction f1) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindXmlFunction);
    if (container != nullptr) {
        container->value = reinterpret_cast<char *>(f1);
    }
    return container;
}

XmlNode *XmlNodePointerCreate(XmlNode *x1) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindNodePointer);
    if (container != nullptr) {
        container->value = reinterpret_cast<char *>(x1);
    }
    return container;
}

XmlNode *XmlContainerObjectCreate(const char *s1) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindObject);
    if (container != nullptr) {
        container->custom.v = XmlNodeConstant(s1);
    }
    return container;
}

void XmlContainerObjetSetMethod(const char *key, XmlContainerMethod method) {
    if (XmlContainerTypeTable == nullptr) {
        XmlContainerTypeTable =
            StrSearchTableCreate(XmlContainerTypeTableSize, XmlContainerTypeTableIncr);
    }
    StrSearchAdd(XmlContainerTypeTable, const_cast<char *>(key), reinterpret_cast<char *>(method));
}

/* ==== Release =============================================================================== */

void XmlContainerValueFree(XmlNode *c1) {
    switch (c1->subType) {
    case XmlContainerKindBuffer:
        BufferFree(reinterpret_cast<Buffer *>(c1->value));
        c1->value = nullptr;
        break;
    case XmlContainerKindDocumentReader:
        if (c1->value != nullptr) {
            BufferParserFree(reinterpret_cast<BufferParser *>(c1->value));
        }
        c1->value = nullptr;
        break;
    case XmlContainerKindStringTable:
    case XmlContainerKindNodeTable:
        XmlContainerTableFree(c1);
        c1->value = nullptr;
        break;
    case XmlContainerKindRegExp:
        RegExpFree(reinterpret_cast<RegExp *>(c1->value));
        c1->value = nullptr;
        // The pattern passed to XmlContainerRegExpCreate goes with the container; a container
        // still named by the "#container" constant has no pattern of its own to release.
        if (c1->name != XmlContainerName) {
            free(c1->name);
        }
        c1->name = nullptr;
        break;
    case XmlContainerKindNodePointer:
        XmlContainerReleaseNode(reinterpret_cast<XmlNode *>(c1->value));
        c1->value = nullptr;
        break;
    case XmlContainerKindObject:
        if (XmlContainerMethod method = XmlContainerFindMethod(c1, ":free")) {
            method(c1);
        }
        break;
    default:
        ExceptSetError("XmlContainer", "NF", "Bad container subtype or not yet implemented", "", "",
                       2);
        break;
    }
}

/* ==== Writing and debugging ================================================================= */

void XmlContainerFilePrint(XmlNode *e1, FILE *f1) {
    const char *name = XmlContainerShown(e1->name);
    fprintf(f1, "<%s", name);
    if (e1->subType == XmlContainerKindNodePointer) {
        fputs(" #iType=\"containerXmlNode\"", f1);
    }
    if (e1->attributes != nullptr) {
        XmlListAttributesFilePrint(e1->attributes, f1);
    }
    fputc('>', f1);
    if (e1->subType == XmlContainerKindBuffer) {
        fputs(XmlContainerShown(XmlContainerBufferString(e1)), f1);
    }
    fprintf(f1, "</%s>", name);
}

void XmlContainerDump(XmlNode *c1) {
    const char *name = XmlContainerShown(c1->name);
    switch (c1->subType) {
    case XmlContainerKindNodePointer: {
        printf("<%s> -->", name);
        const auto *pointed = reinterpret_cast<XmlNode *>(c1->value);
        if (pointed == nullptr) {
            fputs("null", stdout);
        } else {
            printf("<%s>", XmlContainerShown(pointed->name));
        }
        break;
    }
    case XmlContainerKindStringTable:
    case XmlContainerKindNodeTable:
        printf("<%s> -->", name);
        if (c1->valueToFree != 0) {
            /* An owned table shows its entries after the tag. */
            XmlSearchTableDump(c1);
        }
        break;
    case XmlContainerKindObject:
        if (XmlContainerMethod method = XmlContainerFindMethod(c1, ":dump")) {
            method(c1);
        } else {
            printf("<%s #type=%s> -->", name, XmlContainerShown(c1->custom.v));
        }
        break;
    default:
        printf("<%s> -->", name);
        break;
    }
}
