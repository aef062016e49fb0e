/*
 * EditionDistance.h: the edit distance of two strings and the similarity test built on it.
 *
 * The distance counts unit-cost substitutions, deletions and insertions, byte by byte and
 * case-sensitively. It is a variant of the textbook one: the matrix has no row or column for the
 * empty prefix, and its first row and column count the mismatches against the other string's
 * first character, so a leading run of that character costs nothing ('a' and 'aaa' are at
 * distance 0). The bot runs the similarity test against every sentence in memory on every
 * answer, so the plain path (both trace switches off) keeps the table of its last pattern
 * between calls; any length goes, two texts of 150 KB take some 0.4 s.
 *
 * Process-wide state: the two trace switches below. Each thread keeps its own table and vectors,
 * so that the plain path may run on several threads at once.
 */
#ifndef KAVRI_EDITIONDISTANCE_H
#define KAVRI_EDITIONDISTANCE_H

#include <stddef.h>

/* Non-zero: EditionDistance writes each cell and the whole matrix to standard error. 0 at start. */
extern int DEBUG;
/* Non-zero: every call of Cost writes the characters compared and the cost to standard error. */
extern int DEBUG_COST;

inline int max2(int a, int b) {
    return a > b ? a : b;
}
inline int min2(int a, int b) {
    return a < b ? a : b;
}
inline int min3(int a, int b, int c) {
    return min2(min2(a, b), c);
}

/* The cost of matching a with b: 0 for the same byte, else 1. NUL stands for "no character". */
int Cost(char a, char b);

/* The distance of X and Y. An empty string is at distance strlen(other) from the other one, so
 * two empty strings are at distance 0. Under a stop request (KavriRequestStop) a long computation
 * gives up within milliseconds and returns INT_MAX, which is not the distance; a short one (up to
 * a million columns of 64 rows) finishes. The traced path does not look at the request. */
int EditionDistance(const char *X, const char *Y);

/* -1 when the distance is 0 (identical for this variant), the distance when it is below half the
 * longer length (integer division), else 0. A result greater than 0 means "similar". A long
 * computation given up under a stop request gives 0. */
int StringsAreSimilar(const char *str1, const char *str2);
/* StringsAreSimilar of str1 (length1 bytes) and str2 (length2 bytes), neither holding a NUL among
 * them: a scan that compares one entry with every key measures the entry once. */
int StringsAreSimilarSized(const char *str1, size_t length1, const char *str2, size_t length2);

#endif
