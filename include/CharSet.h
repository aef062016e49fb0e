/*
 * CharSet.h: decoding of backslash escapes.
 *
 * Turns a text written with backslash escapes ("\n", "\t", "\101", "\\", ...) into the bytes it
 * denotes. No escape yields more than one byte, so the output never outgrows the input.
 * The module keeps no state.
 */
#ifndef SELTO_CHARSET_H
#define SELTO_CHARSET_H

/* Writes the decoded form of `s1` into `s2` (at least strlen(s1) + 1 bytes, supplied by the
 * caller), terminates it and returns `s2`. A digit escape "\d1d2d3" gives the byte
 * 64 * (d1 & 7) + 8 * (d2 & 7) + (d3 & 7) modulo 256, which may be a NUL. */
char *CharSetCtoA(const char *s1, char *s2);

#endif
