/*
 * XmlSearch.cpp: search tables kept inside document trees.
 *
 * A search table is a container node (kind 6 for string values, 11 for node values) whose
 * payload is a StrSearchTable and whose attribute "#type" holds a five-letter code: who provides
 * the table ('o': the node creates and owns it), the key kind, how keys are stored ('c' copy, 'o'
 * take over, 'p' keep the caller's pointer), the value kind ('s' string, 'x' node) and how values
 * are stored (same letters). Once a table is attached the node has three children showing a walk:
 * "#iter" (the integer cursor), "#key" and "#value" (the current entry).
 */
#include "XmlNode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Except.h"

namespace {

/* ==== Private helpers ======================================================================= */

constexpr char XmlSearchDefaultCode[] = "pspxp";

/* The names of the walk children: constants the children point to without owning them. */
char XmlSearchIterName[] = "#iter";
char XmlSearchKeyName[] = "#key";
char XmlSearchValueName[] = "#value";

/* Letter `position` (0-based) of a type code, or 0 past its end. */
char XmlSearchLetter(const char *code, size_t position) {
    for (size_t i = 0; i < position; i++) {
        if (code[i] == '\0') {
            return '\0';
        }
    }
    return code[position];
}

/* The node's type code; a node without one is read as the default. */
const char *XmlSearchCode(XmlNode *t1) {
    const char *code = XmlGetAttribute(t1, "#type");
    return code == nullptr ? XmlSearchDefaultCode : code;
}

StrSearchTable *XmlSearchTableOf(XmlNode *t1) {
    return t1 == nullptr ? nullptr : reinterpret_cast<StrSearchTable *>(t1->value);
}

/* The walk child named `name`, found without using the node's cursor; null when not attached. */
XmlNode *XmlSearchChild(XmlNode *t1, const char *name) {
    for (XmlNode *child = t1->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->name != nullptr && strcmp(child->name, name) == 0) {
            return child;
        }
    }
    return nullptr;
}

/* Shows cursor, key and value in the three walk children. */
void XmlSearchShow(XmlNode *t1, int cursor, char *key, char *value) {
    if (XmlNode *iter = XmlSearchChild(t1, XmlSearchIterName)) {
        iter->internalValue.l = cursor;
    }
    if (XmlNode *keyNode = XmlSearchChild(t1, XmlSearchKeyName)) {
        keyNode->value = key;
    }
    if (XmlNode *valueNode = XmlSearchChild(t1, XmlSearchValueName)) {
        valueNode->value = value;
    }
}

void XmlSearchReportMemory() {
    ExceptSetError("XmlSearch", "MA", "Memory allocation failed", "", "", 2);
}

/* A heap copy of a string value; null stays null. Reports a failure and sets failed. */
char *XmlSearchCopyString(const char *text, bool &failed) {
    failed = false;
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text) + 1;
    auto *copy = static_cast<char *>(malloc(length));
    if (copy == nullptr) {
        XmlSearchReportMemory();
        failed = true;
        return nullptr;
    }
    memcpy(copy, text, length);
    return copy;
}

/* Releases a stored value as the value kind says: a string, or a node with its subtree. */
void XmlSearchReleaseValue(char valueKind, char *value) {
    if (valueKind == 's') {
        free(value);
    } else {
        XmlFree(reinterpret_cast<XmlNode *>(value));
    }
}

} // namespace

/* ==== Creation ============================================================================== */

XmlNode *XmlSearchTableCreate(const char *type1) {
    const char *code = (type1 == nullptr || type1[0] == '\0') ? XmlSearchDefaultCode : type1;
    XmlNode *node = nullptr;
    switch (XmlSearchLetter(code, 3)) {
    case 's':
        node = XmlContainerCreate(XmlContainerKindStringTable);
        break;
    case 'x':
        node = XmlContainerCreate(XmlContainerKindNodeTable);
        break;
    default:
        ExceptSetError("XmlSearch", "SY", "code value not fit in: ", type1, "", 2);
        return nullptr;
    }
    if (node == nullptr) {
        return nullptr;
    }
    XmlSetAttribute(node, "#type", code);
    if (code[0] == 'o') {
        XmlSearchTableSetTable(node, StrSearchTableCreate(10, 10));
        node->valueToFree = 1;
    }
    return node;
}

XmlNode *XmlSearchTableSetTable(XmlNode *xt1, StrSearchTable *t1) {
    xt1->value = reinterpret_cast<char *>(t1);
    XmlNode *iter = XmlContainerIntegerCreate(0);
    XmlNode *key = XmlContainerStringCreate(nullptr);
    XmlNode *value = XmlNodePointerCreate(nullptr);
    if (iter != nullptr) {
        iter->name = XmlSearchIterName;
    }
    if (key != nullptr) {
        key->name = XmlSearchKeyName;
    }
    if (value != nullptr) {
        value->name = XmlSearchValueName;
    }
    XmlAppendChild(xt1, iter);
    XmlAppendChild(xt1, key);
    XmlAppendChild(xt1, value);
    return xt1;
}

/* ==== Entries =============================================================================== */

void *XmlSearchTableSetKeyItem(XmlNode *t1, char *k1, void *i1) {
    StrSearchTable *table = XmlSearchTableOf(t1);
    // Without an attached table there is nowhere to store: nothing is stored.
    if (table == nullptr || k1 == nullptr) {
        return i1;
    }
    const char *code = XmlSearchCode(t1);
    const char keyMode = XmlSearchLetter(code, 2);
    const char valueKind = XmlSearchLetter(code, 3);
    const char valueMode = XmlSearchLetter(code, 4);
    char *oldValue = StrSearch(table, k1);
    const bool exists = oldValue != nullptr;
    char *storedKey = StrSearchLastKey;

    char *key = k1;
    bool keyCopied = false;
    if (keyMode == 'c') {
        if (exists) {
            key = storedKey;
        } else {
            bool failed = false;
            key = XmlSearchCopyString(k1, failed);
            if (failed) {
                return i1;
            }
            keyCopied = true;
        }
    } else if (keyMode == 'o') {
        if (exists) {
            /* The key handed over is not needed: the table keeps the one it holds. */
            if (k1 != storedKey) {
                free(k1);
            }
            key = storedKey;
        }
    }
    // Any other key letter keeps the caller's pointer, as 'p' does.
    if (valueMode != 'c' && valueMode != 'o' && valueMode != 'p') {
        if (keyCopied) {
            free(key);
        }
        return i1;
    }

    char *item = static_cast<char *>(i1);
    if (valueMode == 'c') {
        /* The copy is made before the old value goes, so a failed copy changes nothing. */
        bool failed = false;
        if (valueKind == 'x') {
            /* XmlClone reports its own failure. */
            item = reinterpret_cast<char *>(XmlClone(static_cast<XmlNode *>(i1)));
            failed = i1 != nullptr && item == nullptr;
        } else {
            item = XmlSearchCopyString(static_cast<const char *>(i1), failed);
        }
        if (failed) {
            if (keyCopied) {
                free(key);
            }
            return i1;
        }
        if (exists) {
            XmlSearchReleaseValue(valueKind, oldValue);
        }
    } else if (valueMode == 'o') {
        if (exists && oldValue != item) {
            XmlSearchReleaseValue(valueKind, oldValue);
        }
    }
    if (exists) {
        StrSearchPut(table, key, item);
    } else {
        StrSearchAdd(table, key, item);
    }
    return i1;
}

void *XmlSearchTableGetKeyedItem(XmlNode *t1, const char *k1) {
    StrSearchTable *table = XmlSearchTableOf(t1);
    if (table == nullptr || k1 == nullptr) {
        return nullptr;
    }
    return StrSearch(table, k1);
}

/* ==== Walking =============================================================================== */

char *XmlSearchTableReset(XmlNode *t1) {
    StrSearchTable *table = XmlSearchTableOf(t1);
    if (table == nullptr) {
        return nullptr;
    }
    int cursor = StrSearchIndicReset(table);
    char *key = nullptr;
    char *value = nullptr;
    if (table->numberOfElements > 0) {
        key = table->table[0].key;
        value = table->table[0].value;
    }
    XmlSearchShow(t1, cursor, key, value);
    return key;
}

char *XmlSearchTableNextKey(XmlNode *t1) {
    StrSearchTable *table = XmlSearchTableOf(t1);
    XmlNode *iter = t1 == nullptr ? nullptr : XmlSearchChild(t1, XmlSearchIterName);
    if (table == nullptr || iter == nullptr) {
        return nullptr;
    }
    /* A cursor outside the table (set by hand) ends the walk instead of reading out of it. */
    long cursor = iter->internalValue.l;
    if (cursor < -1 || cursor >= table->numberOfElements) {
        return nullptr;
    }
    int index = StrSearchIndicNext(table, static_cast<int>(cursor));
    if (index < 0) {
        return nullptr;
    }
    StrSearchDatum &entry = table->table[index];
    XmlSearchShow(t1, index, entry.key, entry.value);
    return entry.key;
}

void XmlSearchTableDump(XmlNode *t1) {
    fputs("----- table\n", stdout);
    XmlSearchTableReset(t1);
    const bool stringValues = t1 != nullptr && t1->subType == XmlContainerKindStringTable;
    while (char *key = XmlSearchTableNextKey(t1)) {
        printf(" %s:", key);
        XmlNode *valueNode = XmlSearchChild(t1, XmlSearchValueName);
        char *value = valueNode == nullptr ? nullptr : valueNode->value;
        if (stringValues) {
            // String values are printed as their text, a null value as nothing.
            printf("%s\n", value == nullptr ? "" : value);
        } else {
            XmlDump(reinterpret_cast<XmlNode *>(value));
        }
    }
    fputs("----- end table\n", stdout);
}

/* ==== Loading and saving ==================================================================== */

XmlNode *XmlSearchTableAddStream(XmlNode *t1, const char *s1) {
    StrSearchTable *table = XmlSearchTableOf(t1);
    if (table != nullptr && s1 != nullptr) {
        StrSearchAddTable(table, s1);
    }
    return t1;
}

XmlNode *XmlSearchTableAddFromProcNode(XmlNode *t1, XmlNode *x1) {
    if (x1 == nullptr) {
        return t1;
    }
    if (char *key = XmlGetAttribute(x1, "key")) {
        static char XmlSearchEmptyValue[] = "";
        char *value = XmlGetAttribute(x1, "value");
        XmlSearchTableSetKeyItem(t1, key, value == nullptr ? XmlSearchEmptyValue : value);
    }
    if (const char *file = XmlGetAttribute(x1, "file")) {
        const char *env = XmlGetAttribute(x1, "env");
        if (env == nullptr) {
            XmlSearchTableAddStream(t1, file);
            return t1;
        }
        const char *directory = getenv(env);
        if (directory == nullptr) {
            directory = "";
        }
        const size_t directoryLength = strlen(directory);
        const size_t fileLength = strlen(file);
        auto *path = static_cast<char *>(malloc(directoryLength + fileLength + 2));
        // Without memory for the path the file is not read, as when it cannot be opened.
        if (path != nullptr) {
            memcpy(path, directory, directoryLength);
            path[directoryLength] = '/';
            memcpy(path + directoryLength + 1, file, fileLength + 1);
            XmlSearchTableAddStream(t1, path);
            free(path);
        }
    }
    return t1;
}

XmlNode *XmlSearchTableToFile(XmlNode *t1, const char *s1) {
    StrSearchTable *table = XmlSearchTableOf(t1);
    if (table != nullptr) {
        StrSearchTableToFile(table, s1);
    }
    return t1;
}
