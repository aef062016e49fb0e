/*
 * kavriLearnIndex.cpp: the hash indexes beside the record's two string tables, so that learning
 * finds a sentence without putting a table in order.
 *
 * A string table sorts itself before every search. Learning looks each line up right after the
 * new ones were appended, so a search would merge the table's tail into its sorted part once per
 * new sentence: learning would be quadratic in the distinct sentences (103 s for a 1,000,000-line
 * corpus, against 7.8 s for the same counting in hash maps). With these indexes new sentences are
 * only appended; the tables are put in order by whoever walks them in key order (the save, an
 * answer's scan), as their own operations define.
 *
 * Each index maps a stored key's text (viewing the key string the table owns) to:
 *  - for tabSentenceOcc, the entry's position, where the count is then written in place; a sort
 *    moves entries, and a position whose entry no longer holds that key makes the index rebuilt;
 *  - for tabSentenceReplies, the stored list itself: answers sort that table every time, and a
 *    list pointer does not move with its entry.
 * Entries are appended through these functions, which keep the index covering the whole table;
 * an index that covers fewer entries than the table holds (entries appended elsewhere: the load,
 * a test), or that was built for a table the record no longer holds, is rebuilt before use.
 * Whoever removes keys from a table releases the indexes (KavriLearnIndexesRelease).
 * Among equal keys, the first appended is the one a search finds, and the one indexed.
 * Short of memory for an index, the functions fall back on the tables' own searches.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kavriKeyMap.h"
#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

namespace {

/* The entries of one table by key text: a position (tabSentenceOcc) or the value (replies). */
struct KavriKeyIndex {
    KavriKeyMap byKey;
    const StrSearchTable *table = nullptr; /* the table it was built for */
    int covered = 0;                       /* the table's leading entries that byKey holds */
    bool disabled = false; /* an allocation failed once: the table's own search from then on */
};

} // namespace

struct KavriLearnIndexes {
    KavriKeyIndex occurrences;
    KavriKeyIndex replies;
};

/* ==== Private helpers ======================================================================= */

namespace {

/* The record's indexes, made at first use; null when there is no memory for them. */
KavriLearnIndexes *KavriLearnIndexesOf(Kavri *kavri) {
    if (kavri->learnIndexes == nullptr) {
        kavri->learnIndexes = new (std::nothrow) KavriLearnIndexes;
    }
    return kavri->learnIndexes;
}

/* What the index keeps for entry `position`. */
intptr_t KavriIndexed(const StrSearchTable *table, int position, bool positional) {
    return positional ? position : reinterpret_cast<intptr_t>(table->table[position].value);
}

/* Makes `index` cover the whole of `table` again, from its entries as they lie. May throw
 * std::bad_alloc. */
void KavriIndexRebuild(KavriKeyIndex &index, const StrSearchTable *table, bool positional) {
    index.byKey.Clear();
    index.table = table;
    index.covered = 0;
    index.byKey.Reserve(static_cast<size_t>(table->numberOfElements));
    for (int position = 0; position < table->numberOfElements; ++position) {
        // The first of equal keys stays: the one a search of the sorted table finds.
        index.byKey.Insert(table->table[position].key, KavriIndexed(table, position, positional));
    }
    index.covered = table->numberOfElements;
}

/* The index of `table` (one of the record's two) made whole; null when the table's own search
 * must be used. */
KavriKeyIndex *KavriIndexOf(Kavri *kavri, StrSearchTable *table) {
    KavriLearnIndexes *indexes = KavriLearnIndexesOf(kavri);
    if (indexes == nullptr) {
        return nullptr;
    }
    const bool positional = table == kavri->tabSentenceOcc;
    KavriKeyIndex &index = positional ? indexes->occurrences : indexes->replies;
    if (index.disabled) {
        return nullptr;
    }
    if (index.table != table || index.covered != table->numberOfElements) {
        try {
            KavriIndexRebuild(index, table, positional);
        } catch (const std::bad_alloc &) {
            index.byKey.Release();
            index.disabled = true;
            return nullptr;
        }
    }
    return &index;
}

/* Records the entry just appended at the end of `table` (its key is the table's string). */
void KavriIndexNoteAppend(Kavri *kavri, StrSearchTable *table, KavriKeyIndex *index) {
    if (index == nullptr) {
        return;
    }
    const int position = table->numberOfElements - 1;
    if (index->covered != position) {
        return; // not whole before the append: rebuilt at next use
    }
    const bool positional = table == kavri->tabSentenceOcc;
    try {
        index->byKey.Insert(table->table[position].key, KavriIndexed(table, position, positional));
        index->covered = table->numberOfElements;
    } catch (const std::bad_alloc &) {
        index->byKey.Release();
        index->covered = 0; // an incomplete index must not be used: rebuilt at next use
    }
}

} // namespace

/* ==== Operations ============================================================================ */

namespace {

/* The position of `sentence`'s entry in tabSentenceOcc (the first of equal keys), or -1. */
int KavriOccurrencePosition(Kavri *kavri, const char *sentence) {
    StrSearchTable *table = kavri->tabSentenceOcc;
    KavriKeyIndex *index = KavriIndexOf(kavri, table);
    if (index != nullptr) {
        const char *key = nullptr;
        const intptr_t *found = index->byKey.Find(sentence, &key);
        if (found == nullptr) {
            return -1;
        }
        const int position = static_cast<int>(*found);
        if (position < table->numberOfElements && table->table[position].key == key) {
            return position;
        }
        // The table was put in order since the positions were taken: they are read again.
        index->covered = -1;
        index = KavriIndexOf(kavri, table);
        if (index != nullptr) {
            return static_cast<int>(*index->byKey.Find(sentence));
        }
    }
    char *value = nullptr;
    if (!KavriTableFind(table, sentence, &value)) {
        return -1;
    }
    // The search sorted the table: the slot is the first entry holding the key, as for a put.
    int position = StrSearchNumLessEqual(table->table, sentence, 0, table->numberOfElements - 1);
    while (position > 0 && strcmp(table->table[position - 1].key, sentence) == 0) {
        --position;
    }
    return position;
}

} // namespace

char **KavriOccurrenceSlot(Kavri *kavri, const char *sentence, const char **key) {
    const int position = KavriOccurrencePosition(kavri, sentence);
    if (position < 0) {
        return nullptr;
    }
    StrSearchTable *table = kavri->tabSentenceOcc;
    if (key != nullptr) {
        *key = table->table[position].key;
    }
    return &table->table[position].value;
}

void KavriOccurrenceAdd(Kavri *kavri, char *sentence, int count) {
    StrSearchTable *table = kavri->tabSentenceOcc;
    KavriKeyIndex *index = KavriIndexOf(kavri, table);
    StrSearchAdd(table, sentence, KavriCountToSlot(count));
    KavriIndexNoteAppend(kavri, table, index);
}

bool KavriRepliesLookup(Kavri *kavri, const char *sentence, XmlNode **replies) {
    StrSearchTable *table = kavri->tabSentenceReplies;
    KavriKeyIndex *index = KavriIndexOf(kavri, table);
    if (index == nullptr) {
        char *value = nullptr;
        const bool found = KavriTableFind(table, sentence, &value);
        *replies = reinterpret_cast<XmlNode *>(value);
        return found;
    }
    const intptr_t *found = index->byKey.Find(sentence);
    *replies = found != nullptr ? reinterpret_cast<XmlNode *>(*found) : nullptr;
    return found != nullptr;
}

void KavriRepliesAdd(Kavri *kavri, char *sentence, XmlNode *replies) {
    StrSearchTable *table = kavri->tabSentenceReplies;
    KavriKeyIndex *index = KavriIndexOf(kavri, table);
    StrSearchAdd(table, sentence, reinterpret_cast<char *>(replies));
    KavriIndexNoteAppend(kavri, table, index);
}

void KavriRepliesReplaced(Kavri *kavri, const char *sentence, XmlNode *replies) {
    if (kavri->learnIndexes == nullptr) {
        return;
    }
    KavriKeyIndex &index = kavri->learnIndexes->replies;
    if (intptr_t *found = index.byKey.Find(sentence)) {
        *found = reinterpret_cast<intptr_t>(replies);
    }
}

void KavriLearnIndexesRelease(Kavri *kavri) {
    delete kavri->learnIndexes;
    kavri->learnIndexes = nullptr;
}
