/*
 * RegExp.cpp: POSIX extended regular expressions behind a small record.
 *
 * Every search asks regexec for the whole match only (one match record, no flags) and reports it
 * as offsets into the examined string. Failures do not go through the error unit: a bad pattern
 * gives null and a perror line, a search that finds nothing gives null (or 0).
 */
#include "RegExp.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *RegExpLoc1 = nullptr;
const char *RegExpLoc2 = nullptr;

/* ==== Private helpers ======================================================================= */

namespace {

/* The bounds of the first match of regExp in strInput; false when there is none. */
bool RegExpMatch(RegExp *regExp, const char *strInput, regmatch_t &match) {
    if (regExp == nullptr || regExp->preg == nullptr || strInput == nullptr) {
        return false;
    }
    return regexec(regExp->preg, strInput, 1, &match, 0) == 0;
}

/* A new heap string holding the length bytes at text; null when no memory can be had. */
char *RegExpCopyRange(const char *text, regoff_t length) {
    const auto byteCount = static_cast<size_t>(length);
    auto *copy = static_cast<char *>(malloc(byteCount + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    memcpy(copy, text, byteCount);
    copy[byteCount] = '\0';
    return copy;
}

/* Writes the compiler's message for status through perror. The message is composed without
 * anything that could throw; without memory for a long one, its first part is written. */
void RegExpReportCompileError(int status, const regex_t *preg) {
    const int systemError = errno; /* the number perror shows, whatever malloc does to it */
    char shortMessage[128];
    const size_t needed = regerror(status, preg, shortMessage, sizeof shortMessage);
    char *message = needed > sizeof shortMessage ? static_cast<char *>(malloc(needed)) : nullptr;
    if (message != nullptr) {
        regerror(status, preg, message, needed);
    }
    errno = systemError;
    perror(message != nullptr ? message : shortMessage);
    free(message);
}

} // namespace

/* ==== Operations ============================================================================ */

RegExp *RegExpCreate(const char *strInput) {
    auto *regExp = static_cast<RegExp *>(malloc(sizeof(RegExp)));
    auto *preg = static_cast<regex_t *>(malloc(sizeof(regex_t)));
    if (regExp == nullptr || preg == nullptr || strInput == nullptr) {
        free(regExp);
        free(preg);
        return nullptr;
    }
    const int status = regcomp(preg, strInput, REG_EXTENDED);
    if (status != 0) {
        RegExpReportCompileError(status, preg);
        free(preg);
        free(regExp);
        return nullptr;
    }
    regExp->preg = preg;
    return regExp;
}

void RegExpFree(RegExp *re) {
    if (re == nullptr) {
        perror("No regular expression given to free!");
        return;
    }
    if (re->preg != nullptr) {
        regfree(re->preg);
        free(re->preg);
    }
    free(re);
}

const char *RegExpFind(RegExp *regExp, const char *strInput) {
    regmatch_t match;
    if (!RegExpMatch(regExp, strInput, match)) {
        return nullptr;
    }
    return strInput + match.rm_so;
}

const char *RegExpAfter(RegExp *regExp, const char *strInput) {
    regmatch_t match;
    if (!RegExpMatch(regExp, strInput, match)) {
        return nullptr;
    }
    return strInput + match.rm_eo;
}

char *RegExpExtract(RegExp *regExp, const char *strInput) {
    regmatch_t match;
    if (!RegExpMatch(regExp, strInput, match)) {
        return nullptr;
    }
    RegExpLoc2 = strInput + match.rm_eo;
    return RegExpCopyRange(strInput + match.rm_so, match.rm_eo - match.rm_so);
}

char *RegExpBefore(RegExp *regExp, const char *strInput) {
    regmatch_t match;
    if (!RegExpMatch(regExp, strInput, match)) {
        return nullptr;
    }
    return RegExpCopyRange(strInput, match.rm_so);
}

int RegExpExec(RegExp *regExp, const char *strInput) {
    regmatch_t match;
    if (!RegExpMatch(regExp, strInput, match)) {
        RegExpLoc1 = nullptr;
        RegExpLoc2 = nullptr;
        return 0;
    }
    RegExpLoc1 = strInput + match.rm_so;
    RegExpLoc2 = strInput + match.rm_eo;
    return 1;
}
