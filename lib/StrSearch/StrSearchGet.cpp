/*
 * StrSearchGet.cpp: reading table files into string tables.
 *
 * A table file holds one entry per line: the key, then a tab and the value (further tabs belong
 * to the value); a line without a tab is a key with the empty value. Every key and value read is
 * a new heap string owned by the table. The readers share one line buffer for the whole run.
 */
#include "StrSearch.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Buffer.h"
#include "CharSet.h"
#include "SeltoKernelPrivate.h"

namespace {

/* ==== State ================================================================================= */

/* The line buffer shared by the readers, created on first use. */
Buffer *StrSearchGetLine = nullptr;

/* ==== Private helpers ======================================================================= */

/* How a line enters the table: appended, appended with its value decoded, put into a table of
 * the caller's, or put into a new table whose every value came from the file. */
enum class StrSearchGetMode { Add, AddDecoded, Put, PutOwned };

/* A new heap string of the length bytes at text. */
char *StrSearchGetCopy(const char *text, size_t length) {
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        SeltoOutOfMemory("StrSearchGet");
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

/* A new table for the readers: room for size entries, growing by size / 4 but at least by 1, so
 * that a small table can still take every line. */
StrSearchTable *StrSearchGetNewTable(int size) {
    const int capacity = size > 0 ? size : 0;
    return StrSearchTableCreate(capacity, capacity / 4 > 0 ? capacity / 4 : 1);
}

/* Put (key, value). When the key is present the table keeps its own key, so this copy goes, and
 * in a table of the readers' own the value it replaces goes as well. StrSearchLastKey is left as
 * the put leaves it. */
void StrSearchGetPut(StrSearchTable *t, char *key, char *value, bool ownsValues) {
    char *const lastKey = StrSearchLastKey;
    StrSearchLastKey = nullptr;
    char *const oldValue = StrSearch(t, key);
    const bool present = StrSearchLastKey != nullptr;
    StrSearchLastKey = lastKey;
    StrSearchPut(t, key, value);
    if (present) {
        std::free(key);
        if (ownsValues) {
            std::free(oldValue);
        }
    }
}

/* Read the stream to its end, entering one entry per line into t. */
void StrSearchGetRead(StrSearchTable *t, FILE *file, StrSearchGetMode mode) {
    if (StrSearchGetLine == nullptr) {
        StrSearchGetLine = BufferCreate(100, 50);
        if (StrSearchGetLine == nullptr) {
            /* Already reported by the buffer module; there is nothing to read into. */
            return;
        }
    }
    while (const char *line = BufferFgetsUpTo(StrSearchGetLine, file, '\n')) {
        char *key = nullptr;
        char *value = nullptr;
        if (const char *tab = std::strchr(line, '\t')) {
            key = StrSearchGetCopy(line, static_cast<size_t>(tab - line));
            const char *valueText = tab + 1;
            if (mode == StrSearchGetMode::AddDecoded) {
                value = static_cast<char *>(std::malloc(std::strlen(valueText) + 1));
                if (value == nullptr) {
                    SeltoOutOfMemory("StrSearchGet");
                }
                CharSetCtoA(valueText, value);
            } else {
                value = StrSearchGetCopy(valueText, std::strlen(valueText));
            }
        } else {
            key = StrSearchGetCopy(line, std::strlen(line));
            value = StrSearchGetCopy("", 0);
        }
        if (mode == StrSearchGetMode::Put || mode == StrSearchGetMode::PutOwned) {
            StrSearchGetPut(t, key, value, mode == StrSearchGetMode::PutOwned);
        } else {
            StrSearchAdd(t, key, value);
        }
    }
}

/* Open the named file, read it into t and close it; false if it cannot be opened. */
bool StrSearchGetReadFile(StrSearchTable *t, const char *stream, StrSearchGetMode mode) {
    assert(t != nullptr && stream != nullptr);
    FILE *file = std::fopen(stream, "r");
    if (file == nullptr) {
        return false;
    }
    StrSearchGetRead(t, file, mode);
    std::fclose(file);
    return true;
}

/* A new table filled from the named file, or null (and no table) if it cannot be opened. */
StrSearchTable *StrSearchGetNewFromFile(const char *stream, int size, StrSearchGetMode mode) {
    StrSearchTable *t = StrSearchGetNewTable(size);
    if (!StrSearchGetReadFile(t, stream, mode)) {
        StrSearchTableFree(t);
        return nullptr;
    }
    return t;
}

} // namespace

/* ==== Operations ============================================================================ */

StrSearchTable *StrSearchGetTableC(const char *stream, int size) {
    return StrSearchGetNewFromFile(stream, size, StrSearchGetMode::AddDecoded);
}

StrSearchTable *StrSearchGetTableFromFile(FILE *fichier, int size) {
    assert(fichier != nullptr);
    StrSearchTable *t = StrSearchGetNewTable(size);
    StrSearchGetRead(t, fichier, StrSearchGetMode::Add);
    return t;
}

StrSearchTable *StrSearchAddTable(StrSearchTable *table, const char *stream) {
    return StrSearchGetReadFile(table, stream, StrSearchGetMode::Put) ? table : nullptr;
}

StrSearchTable *StrSearchGetTable(const char *stream, int size) {
    return StrSearchGetNewFromFile(stream, size, StrSearchGetMode::PutOwned);
}
