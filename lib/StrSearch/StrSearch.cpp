/*
 * StrSearch.cpp: the sorted string table: lazy ordering, binary search, walks, release and the
 * text dump.
 *
 * Appends only compare the new key with `greatest`. The table also counts in `sortedLength` how
 * many leading entries are known to be in order, so that a sort in state 2 sorts only the tail
 * appended since and merges it into the sorted prefix: an append followed by a search costs one
 * binary search and one block move, not a full sort. Both the tail sort and the merge are stable,
 * so equal keys stay in the order they were appended, and searches find the first of them.
 *
 * The capacity `size` moves exactly by `incr` entries, but the array behind it is sized by
 * StrSearchBlockEntries, a pure function of `size`: exact for small tables, a coarse geometric
 * class for large ones. A table growing by a small step thus reallocates only when it crosses a
 * class, so appending stays amortised O(1) even where realloc copies every time.
 */
#include "StrSearch.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SeltoKernelPrivate.h"

/* ==== State ================================================================================= */

char *StrSearchLastKey = nullptr;

namespace {

/* ==== Private helpers ======================================================================= */

/* Tables up to this many entries get exactly their capacity: the library keeps many small ones. */
constexpr size_t kStrSearchExactEntries = 1024;

/* Entries allocated behind a capacity of `size` entries. */
constexpr size_t StrSearchBlockEntries(size_t size) {
    return SeltoBlockClass(size, kStrSearchExactEntries);
}

static_assert(StrSearchBlockEntries(100) == 100 && StrSearchBlockEntries(1024) == 1024);
static_assert(StrSearchBlockEntries(1025) == 1280 && StrSearchBlockEntries(1280) == 1280);
static_assert(StrSearchBlockEntries(INT_MAX) == 0x80000000u);

bool StrSearchKeyLess(const StrSearchDatum &d1, const StrSearchDatum &d2) {
    return std::strcmp(d1.key, d2.key) < 0;
}

/* Index of the first entry whose key is not less than s1, within the first n entries. */
int StrSearchLowerBound(const StrSearchTable *t, const char *s1) {
    int low = 0;
    int high = t->numberOfElements;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (std::strcmp(t->table[middle].key, s1) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

/* Where the last search found its key, whatever the table: a guess only, checked before use. */
int StrSearchFoundBefore = -1;

/* Index of the entry with key s1 in a sorted table (the first of equal keys), or -1.
 * Three patterns get an answer in a few comparisons instead of a binary search: a key above
 * every stored one (a table filled in order asks for each new key before adding it), the key
 * just after the one found last (a walk over one table looking up each key in another), and the
 * key found last again (a lookup before a replacement). */
int StrSearchFind(const StrSearchTable *t, const char *s1) {
    const int n = t->numberOfElements;
    if (n == 0 || std::strcmp(s1, t->table[n - 1].key) > 0) {
        return -1;
    }
    for (const int guess : {StrSearchFoundBefore + 1, StrSearchFoundBefore}) {
        if (guess >= 0 && guess < n && std::strcmp(t->table[guess].key, s1) == 0 &&
            (guess == 0 || std::strcmp(t->table[guess - 1].key, s1) < 0)) {
            StrSearchFoundBefore = guess;
            return guess;
        }
    }
    const int position = StrSearchLowerBound(t, s1);
    if (position < n && std::strcmp(t->table[position].key, s1) == 0) {
        StrSearchFoundBefore = position;
        return position;
    }
    return -1;
}

void StrSearchGrow(StrSearchTable *t) {
    /* A growth step below 1 would leave a full table unable to take the entry: grow by 1. */
    const int step = t->incr > 0 ? t->incr : 1;
    if (t->size > INT_MAX - step) {
        SeltoOutOfMemory("StrSearch");
    }
    const int newSize = t->size + step;
    const size_t oldEntries = StrSearchBlockEntries(static_cast<size_t>(t->size));
    const size_t newEntries = StrSearchBlockEntries(static_cast<size_t>(newSize));
    if (newEntries != oldEntries) {
        void *newTable = std::realloc(t->table, newEntries * sizeof(StrSearchDatum));
        if (newTable == nullptr) {
            SeltoOutOfMemory("StrSearch");
        }
        t->table = static_cast<StrSearchDatum *>(newTable);
    }
    t->size = newSize;
}

/* Merge the sorted tail [prefixLength, n) into the sorted prefix [0, prefixLength), stably.
 * Tail entries are taken from the greatest down; each finds its place in the prefix by binary
 * search and the prefix entries above it move up in one block, so a short tail costs a few
 * searches and at most one move of the prefix. */
void StrSearchMergeTail(StrSearchDatum *entries, int prefixLength, int n) {
    const int tailLength = n - prefixLength;
    constexpr int smallTail = 16;
    StrSearchDatum smallCopy[smallTail];
    StrSearchDatum *tail = smallCopy;
    if (tailLength > smallTail) {
        tail = static_cast<StrSearchDatum *>(
            std::malloc(static_cast<size_t>(tailLength) * sizeof(StrSearchDatum)));
        if (tail == nullptr) {
            /* No room for a copy: the library merge works without one, only more slowly. */
            std::inplace_merge(entries, entries + prefixLength, entries + n, StrSearchKeyLess);
            return;
        }
    }
    std::memcpy(tail, entries + prefixLength,
                static_cast<size_t>(tailLength) * sizeof(StrSearchDatum));
    int prefixEnd = prefixLength;
    int destination = n;
    int tailIndex = tailLength - 1;
    while (tailIndex >= 0 && prefixEnd > 0) {
        const StrSearchDatum *above =
            std::upper_bound(entries, entries + prefixEnd, tail[tailIndex], StrSearchKeyLess);
        const int position = static_cast<int>(above - entries);
        const int moved = prefixEnd - position;
        destination -= moved;
        std::memmove(entries + destination, entries + position,
                     static_cast<size_t>(moved) * sizeof(StrSearchDatum));
        prefixEnd = position;
        entries[--destination] = tail[tailIndex--];
    }
    /* What is left of the tail lies below every prefix key: it goes in at the bottom. */
    std::memcpy(entries, tail, static_cast<size_t>(tailIndex + 1) * sizeof(StrSearchDatum));
    if (tail != smallCopy) {
        std::free(tail);
    }
}

/* Tails at least this long are sorted on the keys' first sixteen bytes before their whole text,
 * so that most comparisons are settled without reading the keys' scattered strings. Sorting the
 * distinct lines of a 1,000,000-line corpus, appended in the order first said (bench/
 * StrSearch_bench.cpp): 213 ms this way, 540 to 710 ms with strcmp on every comparison; eight
 * bytes of prefix gained only 5%, the corpus's lines often sharing their first word. */
constexpr int kStrSearchPrefixSortEntries = 1024;

/* An entry with the first sixteen bytes of its key as two big-endian numbers (zeros past the
 * key's end): comparing the pairs orders the keys as strcmp orders their first sixteen bytes. */
struct StrSearchPrefixed {
    uint64_t high;
    uint64_t low;
    StrSearchDatum datum;
};

/* The key's bytes from `from` on, at most eight of them, as a big-endian number; `*ended` is set
 * when the key ends among them. */
uint64_t StrSearchKeyWord(const char *key, int from, bool *ended) {
    uint64_t word = 0;
    int i = 0;
    if (!*ended) {
        for (; i < 8 && key[from + i] != '\0'; i++) {
            word = word << 8 | static_cast<unsigned char>(key[from + i]);
        }
        *ended = i < 8;
    }
    return i == 0 ? 0 : word << (8 * (8 - i));
}

/* Sorts the n entries stably by key. */
void StrSearchSortRange(StrSearchDatum *entries, int n) {
    StrSearchPrefixed *prefixed = nullptr;
    if (n >= kStrSearchPrefixSortEntries) {
        prefixed = static_cast<StrSearchPrefixed *>(
            std::malloc(static_cast<size_t>(n) * sizeof(StrSearchPrefixed)));
    }
    if (prefixed == nullptr) { /* a short range, or no room: strcmp on every comparison */
        std::stable_sort(entries, entries + n, StrSearchKeyLess);
        return;
    }
    for (int i = 0; i < n; i++) {
        bool ended = false;
        const uint64_t high = StrSearchKeyWord(entries[i].key, 0, &ended);
        prefixed[i] = {high, StrSearchKeyWord(entries[i].key, 8, &ended), entries[i]};
    }
    std::stable_sort(prefixed, prefixed + n,
                     [](const StrSearchPrefixed &a, const StrSearchPrefixed &b) {
                         if (a.high != b.high) {
                             return a.high < b.high;
                         }
                         if (a.low != b.low) {
                             return a.low < b.low;
                         }
                         return std::strcmp(a.datum.key, b.datum.key) < 0;
                     });
    for (int i = 0; i < n; i++) {
        entries[i] = prefixed[i].datum;
    }
    std::free(prefixed);
}

/* One step forward of a cursor: the next key, or null at the end with the cursor left alone. */
char *StrSearchStepForward(const StrSearchTable *t, int *position) {
    if (*position >= -1 && *position < t->numberOfElements - 1) {
        ++*position;
        return t->table[*position].key;
    }
    return nullptr;
}

/* The release operations: every stored key and/or every non-null value, then the table. */
void StrSearchTableRelease(StrSearchTable *t, bool keys, bool values) {
    if (t == nullptr) {
        return;
    }
    for (int i = 0; i < t->numberOfElements; i++) {
        if (keys) {
            std::free(t->table[i].key);
        }
        if (values && t->table[i].value != nullptr) {
            std::free(t->table[i].value);
        }
    }
    StrSearchTableFree(t);
}

} // namespace

/* ==== Creation and filling ================================================================== */

StrSearchTable *StrSearchTableCreate(int number, int incr) {
    auto *t = static_cast<StrSearchTable *>(std::malloc(sizeof(StrSearchTable)));
    if (t == nullptr) {
        SeltoOutOfMemory("StrSearch");
    }
    /* A negative capacity is taken as 0. */
    const int capacity = number > 0 ? number : 0;
    t->table = nullptr;
    if (capacity > 0) {
        t->table = static_cast<StrSearchDatum *>(std::malloc(
            StrSearchBlockEntries(static_cast<size_t>(capacity)) * sizeof(StrSearchDatum)));
        if (t->table == nullptr) {
            SeltoOutOfMemory("StrSearch");
        }
    }
    t->size = capacity;
    t->incr = incr;
    t->greatest = nullptr;
    StrSearchTableReset(t);
    return t;
}

void StrSearchTableReset(StrSearchTable *curTable) {
    assert(curTable != nullptr);
    curTable->etat = 0;
    curTable->numberOfElements = 0;
    curTable->currentPos = -1;
    curTable->sortedLength = 0;
}

void StrSearchAdd(StrSearchTable *t, char *s1, char *s2) {
    assert(t != nullptr && s1 != nullptr);
    if (t->numberOfElements >= t->size) {
        StrSearchGrow(t);
    }
    t->table[t->numberOfElements] = {s1, s2};
    t->numberOfElements++;
    switch (t->etat) {
    case 0:
        t->greatest = s1;
        t->etat = 1;
        t->sortedLength = t->numberOfElements;
        break;
    case 1:
    case 3:
        if (std::strcmp(s1, t->greatest) >= 0) {
            t->greatest = s1;
            t->etat = 1;
            t->sortedLength = t->numberOfElements;
        } else {
            t->etat = 2;
        }
        break;
    default:
        break;
    }
}

void StrSearchPut(StrSearchTable *t, char *s1, char *s2) {
    assert(t != nullptr && s1 != nullptr);
    if (StrSearchSortTable(t) == 1) {
        const int position = StrSearchFind(t, s1);
        if (position >= 0) {
            t->table[position].value = s2;
            return;
        }
    }
    StrSearchAdd(t, s1, s2);
}

/* ==== Order and lookup ====================================================================== */

int StrSearchSortTable(StrSearchTable *t) {
    assert(t != nullptr);
    switch (t->etat) {
    case 0:
        return 0;
    case 1:
        t->etat = 3;
        return 1;
    case 2: {
        StrSearchDatum *entries = t->table;
        const int n = t->numberOfElements;
        const int prefixLength = std::clamp(t->sortedLength, 0, n);
        StrSearchSortRange(entries + prefixLength, n - prefixLength);
        StrSearchMergeTail(entries, prefixLength, n);
        t->sortedLength = n;
        t->greatest = entries[n - 1].key;
        t->etat = 3;
        return 1;
    }
    default:
        return 1;
    }
}

char *StrSearch(StrSearchTable *t, const char *s1) {
    assert(t != nullptr && s1 != nullptr);
    if (StrSearchSortTable(t) == 0) {
        return nullptr;
    }
    const int position = StrSearchFind(t, s1);
    if (position < 0) {
        StrSearchLastKey = nullptr;
        return nullptr;
    }
    StrSearchLastKey = t->table[position].key;
    return t->table[position].value;
}

char *StrSearchKeyLessEqual(StrSearchTable *curTable, const char *s1) {
    assert(curTable != nullptr && s1 != nullptr);
    if (StrSearchSortTable(curTable) == 0) {
        return nullptr;
    }
    const int position =
        StrSearchNumLessEqual(curTable->table, s1, 0, curTable->numberOfElements - 1);
    if (position < 0) {
        return nullptr;
    }
    curTable->currentPos = position;
    return curTable->table[position].key;
}

int StrSearchNumLessEqual(const StrSearchDatum *datumTable, const char *elem, int beginPos,
                          int endPos) {
    /* Halves the range like a recursive search would, in a loop. A negative beginPos counts as
     * 0 and an empty range (beginPos > endPos) holds no key: -1. */
    beginPos = std::max(beginPos, 0);
    while (true) {
        if (endPos < 0 || beginPos > endPos) {
            return -1;
        }
        if (beginPos == endPos) {
            return std::strcmp(elem, datumTable[endPos].key) >= 0 ? endPos : -1;
        }
        if (endPos == beginPos + 1) {
            const int cmp = std::strcmp(elem, datumTable[beginPos].key);
            if (cmp == 0) {
                return beginPos;
            }
            if (cmp < 0) {
                return -1;
            }
            return std::strcmp(elem, datumTable[endPos].key) >= 0 ? endPos : beginPos;
        }
        const int mediumPos = beginPos + (endPos - beginPos) / 2;
        const int cmp = std::strcmp(elem, datumTable[mediumPos].key);
        if (cmp == 0) {
            return mediumPos;
        }
        if (cmp > 0) {
            beginPos = mediumPos;
        } else {
            endPos = mediumPos - 1;
        }
    }
}

int StrSearchCompare(const StrSearchDatum *d1, const StrSearchDatum *d2) {
    return std::strcmp(d1->key, d2->key);
}

/* ==== Walking =============================================================================== */

void StrSearchIteratorReset(StrSearchTable *curTable) {
    assert(curTable != nullptr);
    curTable->currentPos = -1;
    StrSearchSortTable(curTable);
}

char *StrSearchNext(StrSearchTable *curTable) {
    assert(curTable != nullptr);
    return StrSearchStepForward(curTable, &curTable->currentPos);
}

void StrSearchIteratorReverseReset(StrSearchTable *curTable) {
    assert(curTable != nullptr);
    curTable->currentPos = curTable->numberOfElements;
    StrSearchSortTable(curTable);
}

char *StrSearchPrevious(StrSearchTable *curTable) {
    assert(curTable != nullptr);
    if (curTable->currentPos > 0 && curTable->currentPos <= curTable->numberOfElements) {
        curTable->currentPos--;
        return curTable->table[curTable->currentPos].key;
    }
    return nullptr;
}

StrSearchTableIter *StrSearchTableIterCreate(StrSearchTable *tab) {
    assert(tab != nullptr);
    auto *iter = static_cast<StrSearchTableIter *>(std::malloc(sizeof(StrSearchTableIter)));
    if (iter == nullptr) {
        return nullptr;
    }
    iter->ssTab = tab;
    iter->currentPos = tab->currentPos;
    return iter;
}

char *StrSearchTableIterNext(StrSearchTableIter *curTable) {
    assert(curTable != nullptr && curTable->ssTab != nullptr);
    return StrSearchStepForward(curTable->ssTab, &curTable->currentPos);
}

void StrSearchTableIterFree(StrSearchTableIter *iter) {
    std::free(iter);
}

int StrSearchIndicReset(StrSearchTable *t1) {
    StrSearchSortTable(t1);
    return -1;
}

int StrSearchIndicNext(const StrSearchTable *t1, int i1) {
    assert(t1 != nullptr);
    /* Only an index of an entry in use is valid; a cursor below -1 gives -2 as well. */
    if (i1 >= -1 && i1 < t1->numberOfElements - 1) {
        return i1 + 1;
    }
    return -2;
}

/* ==== Release =============================================================================== */

void StrSearchTableFree(StrSearchTable *t) {
    assert(t != nullptr);
    std::free(t->table);
    std::free(t);
}

void StrSearchTableFreeKey(StrSearchTable *t) {
    StrSearchTableRelease(t, true, false);
}

void StrSearchTableFreeValue(StrSearchTable *t) {
    StrSearchTableRelease(t, false, true);
}

void StrSearchTableFreeStr(StrSearchTable *t) {
    StrSearchTableRelease(t, true, true);
}

/* ==== Text dump ============================================================================= */

int StrSearchTableToFile(StrSearchTable *t, const char *f) {
    assert(t != nullptr && f != nullptr);
    FILE *file = std::fopen(f, "w");
    if (file == nullptr) {
        return 0;
    }
    StrSearchIteratorReset(t);
    while (const char *key = StrSearchNext(t)) {
        std::fputs(key, file);
        if (const char *value = t->table[t->currentPos].value) {
            std::fputc('\t', file);
            std::fputs(value, file);
        }
        std::fputc('\n', file);
    }
    /* A write that failed (a full disk) is a failed dump, not a success. */
    const bool written = std::ferror(file) == 0;
    return std::fclose(file) == 0 && written ? 1 : 0;
}
