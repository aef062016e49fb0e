/*
 * StrSearch.h: the sorted string table of the selto library, and its loading from table files.
 *
 * StrSearchTable is an array of key/value entries with string keys in strcmp order. Entries are
 * appended at the end; the table remembers in etat whether the appends came in key order and
 * sorts itself lazily, only when an operation needs order and only if the order was broken, so
 * lookups are binary searches. The table never copies strings: it stores the pointers it is
 * given, and the release operation chosen by the owner decides what goes with the table.
 *
 * Order states (etat): 0 empty, 1 appended in order (greatest is the last key), 2 out of order
 * (to be sorted before use; greatest is stale), 3 sorted by the last sort call.
 * Equal keys after a sort keep the order in which they were appended; a search among equal keys
 * finds the first of them.
 *
 * Process-wide state: StrSearchLastKey and the line buffer of the table-file readers.
 * Not thread-safe.
 */
#ifndef SELTO_STRSEARCH_H
#define SELTO_STRSEARCH_H

#include <stdio.h>

/* One entry. The value slot is pointer-sized; users also store integers, node pointers and
 * procedure pointers in it. The table interprets it only when releasing or writing it. */
typedef struct StrSearchDatumStruct {
    char *key;   /* never null in a stored entry */
    char *value; /* may be null */
} StrSearchDatum;

typedef struct StrSearchTableStruct {
    StrSearchDatum *table; /* size entries; the first numberOfElements are in use */
    int etat;              /* order state, 0 to 3 */
    int size;              /* capacity of table, in entries */
    int incr;              /* growth step, in entries */
    char *greatest;        /* greatest key known; meaningful in states 1 and 3 */
    int numberOfElements;  /* entries in use */
    int currentPos;        /* the table's cursor: entry last returned by a walk; -1 before it */
    /* Kept by the table itself: how many leading entries are known to be in key order, so that
     * a sort only sorts the tail appended out of order and merges it in. */
    int sortedLength;
} StrSearchTable;

/* An independent cursor over a table. */
typedef struct StrSearchTableIter_struct {
    StrSearchTable *ssTab;
    int currentPos; /* index of the entry last returned */
} StrSearchTableIter;

/* After a search that finds its key: the key pointer stored in the table; after one that does
 * not: null. A search on an empty table leaves it unchanged. */
extern char *StrSearchLastKey;

/* ==== Creation and filling ================================================================== */

/* A new empty table with room for number entries, growing by incr (incr > 0 to grow). */
StrSearchTable *StrSearchTableCreate(int number, int incr);
/* Empty the table; nothing is released and the capacity stays. */
void StrSearchTableReset(StrSearchTable *curTable);
/* Append (s1, s2) without looking for s1; both pointers are kept as they are. */
void StrSearchAdd(StrSearchTable *t, char *s1, char *s2);
/* Replace the value stored under s1 (the stored key stays, s1 remains the caller's, the old
 * value is not released), or append (s1, s2) when s1 is absent. */
void StrSearchPut(StrSearchTable *t, char *s1, char *s2);

/* ==== Order and lookup ====================================================================== */

/* Sort if needed: 0 for an empty table, else 1. */
int StrSearchSortTable(StrSearchTable *t);
/* The value stored under s1, or null (absent key, empty table or null value: see
 * StrSearchLastKey). Does not move currentPos. */
char *StrSearch(StrSearchTable *t, const char *s1);
/* The greatest stored key not greater than s1, or null; sets currentPos to its entry. */
char *StrSearchKeyLessEqual(StrSearchTable *curTable, const char *s1);
/* Index of the greatest key not greater than elem in the sorted range beginPos..endPos, or -1. */
int StrSearchNumLessEqual(const StrSearchDatum *datumTable, const char *elem, int beginPos,
                          int endPos);
/* strcmp of the two entries' keys. */
int StrSearchCompare(const StrSearchDatum *d1, const StrSearchDatum *d2);

/* ==== Walking =============================================================================== */

/* The table's own cursor. Reset sorts; Next and Previous do not. */
void StrSearchIteratorReset(StrSearchTable *curTable);
char *StrSearchNext(StrSearchTable *curTable);
void StrSearchIteratorReverseReset(StrSearchTable *curTable);
char *StrSearchPrevious(StrSearchTable *curTable);

/* An independent cursor starting at the table's currentPos; neither resets nor sorts. Null if no
 * memory could be had. Released with StrSearchTableIterFree (null is ignored). */
StrSearchTableIter *StrSearchTableIterCreate(StrSearchTable *tab);
char *StrSearchTableIterNext(StrSearchTableIter *curTable);
void StrSearchTableIterFree(StrSearchTableIter *iter);

/* A plain integer cursor: Reset sorts and gives -1; Next gives i1 + 1, or -2 at the end. */
int StrSearchIndicReset(StrSearchTable *t1);
int StrSearchIndicNext(const StrSearchTable *t1, int i1);

/* ==== Release =============================================================================== */

/* The array and the record only (t must not be null). */
void StrSearchTableFree(StrSearchTable *t);
/* Every stored key (with free), then the table. Null is a no-op. */
void StrSearchTableFreeKey(StrSearchTable *t);
/* Every non-null value (with free), then the table. Null is a no-op. */
void StrSearchTableFreeValue(StrSearchTable *t);
/* Every key and every non-null value, then the table. Null is a no-op. */
void StrSearchTableFreeStr(StrSearchTable *t);

/* ==== Table files =========================================================================== */

/* Write one line per entry in key order: the key, then a tab and the value when it is not null.
 * 1 on success, 0 if the file cannot be opened for writing. */
int StrSearchTableToFile(StrSearchTable *t, const char *f);

/* The readers below make every key and value a new heap string owned by the table (release a
 * table filled only from files with StrSearchTableFreeStr). A new table has room for size
 * entries and grows by size / 4 entries, at least 1. */

/* Read the named file with StrSearchAdd, values decoded with CharSetCtoA; null if unopenable. */
StrSearchTable *StrSearchGetTableC(const char *stream, int size);
/* Read the open stream to its end with StrSearchAdd; the stream stays open. */
StrSearchTable *StrSearchGetTableFromFile(FILE *fichier, int size);
/* Read the named file into table with StrSearchPut; returns table, or null if unopenable. */
StrSearchTable *StrSearchAddTable(StrSearchTable *table, const char *stream);
/* A new table filled by StrSearchAddTable; null if the file cannot be opened. */
StrSearchTable *StrSearchGetTable(const char *stream, int size);

#endif
