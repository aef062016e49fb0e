/*
 * RegExp.h: a thin wrapper over the platform's POSIX regular expressions.
 *
 * A pattern is compiled once (extended syntax, nothing else: case-sensitive, a line feed is an
 * ordinary character, '^' and '$' match only at the ends of the examined string) into a RegExp
 * record; the searches then find, cut out or split text around the leftmost-longest match of
 * the whole pattern.
 *
 * Process-wide state: RegExpLoc1 and RegExpLoc2, the bounds of the last match found by
 * RegExpExec (RegExpLoc2 also by RegExpExtract). Nothing here is thread-safe.
 */
#ifndef SELTO_REGEXP_H
#define SELTO_REGEXP_H

#include <regex.h>

typedef struct RegExp_Struct {
    regex_t *preg; /* the compiled expression */
} RegExp;

/* Cuts a text at separators matching an expression; no operation of the library uses it. */
typedef struct RegExpSepAnalysor_Struct {
    RegExp *re;
    char *str;
    char *currentLoc;
    char *nextSep;
    char *nextToken;
    char *currentToken;
} RegExpSepAnalysor;

/* Start of the last match of RegExpExec, and the byte just after the last match of RegExpExec
 * or RegExpExtract; both point into the string that was examined (null at start). */
extern const char *RegExpLoc1;
extern const char *RegExpLoc2;

/* A compiled pattern (release it with RegExpFree), or null when the pattern does not compile;
 * the compiler's message is then written on standard error through perror. */
RegExp *RegExpCreate(const char *strInput);
/* Releases the expression and the record; null writes a message on standard error instead. */
void RegExpFree(RegExp *re);

/* The searches below treat a null expression or a null text as finding nothing. */

/* Pointer into strInput at the start of the match, or null. */
const char *RegExpFind(RegExp *regExp, const char *strInput);
/* Pointer into strInput just after the match, or null. */
const char *RegExpAfter(RegExp *regExp, const char *strInput);
/* The matched text as a new heap string (free it), or null; on a match sets RegExpLoc2. */
char *RegExpExtract(RegExp *regExp, const char *strInput);
/* The text before the match as a new heap string (free it), "" at offset 0, or null. */
char *RegExpBefore(RegExp *regExp, const char *strInput);
/* 1 on a match, with RegExpLoc1 and RegExpLoc2 at its bounds; 0 with both set to null. */
int RegExpExec(RegExp *regExp, const char *strInput);

#endif
