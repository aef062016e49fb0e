/*
 * CharSetCtoA.cpp: decoding of backslash escapes into the bytes they denote.
 */
#include "CharSet.h"

#include <assert.h>

namespace {

/* The byte a one-letter escape stands for, or the letter itself (so "\\" and "\"" give the
 * backslash and the double quote, and "\a" the letter a). */
constexpr char CharSetEscapedByte(char letter) {
    switch (letter) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    default:
        return letter;
    }
}

constexpr bool CharSetIsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

char *CharSetCtoA(const char *s1, char *s2) {
    assert(s2 != nullptr);
    const char *in = s1 != nullptr ? s1 : "";
    char *out = s2;
    while (*in != '\0') {
        if (*in != '\\') {
            *out++ = *in++;
            continue;
        }
        in++;
        if (*in == '\0') {
            // A backslash that ends the text stands for itself.
            *out++ = '\\';
            break;
        }
        if (!CharSetIsDigit(*in)) {
            *out++ = CharSetEscapedByte(*in++);
            continue;
        }
        // A digit escape takes the digit and the next two bytes, using the low three bits of
        // each; one cut short by the end of the text takes the bytes that are there ("\1" is 1).
        unsigned value = 0;
        for (int taken = 0; taken < 3 && *in != '\0'; taken++) {
            value = value * 8 + (static_cast<unsigned char>(*in++) & 7u);
        }
        *out++ = static_cast<char>(value & 0xffu);
    }
    *out = '\0';
    return s2;
}
