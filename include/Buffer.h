/*
 * Buffer.h: the growable text buffer of the selto library.
 *
 * A Buffer is the library's string builder: a NUL-terminated byte string in a heap block of
 * `size` bytes that grows by the fixed step `incr` as text is appended. After every operation
 * 0 <= length < size and buf[length] is NUL. Text is handled as bytes; there is no encoding.
 * Every buffer needs size >= 1; a buffer that grows by appending needs incr > 0.
 *
 * `buf` is owned by the buffer: only the operations below allocate, grow or release it (the heap
 * block behind a large buffer may be larger than `size`, so never replace or realloc it by hand).
 * Any operation that appends or copies in may move `buf`: pointers into the text do not survive it.
 *
 * Allocation failures are reported through ExceptSetError (module "Buffer", code "MA", level 2).
 *
 * Process-wide state: BufferBuffer (the error module's scratch buffer), BufferPrivate (the result
 * of BufferGetSubString and BufferGetIntString) and the work area of BufferStrRepl. Nothing here is
 * thread-safe.
 */
#ifndef SELTO_BUFFER_H
#define SELTO_BUFFER_H

#include <stdint.h>
#include <stdio.h>

typedef struct SeltoBuffer {
    char *buf;      /* the text, always NUL-terminated; a heap block of at least `size` bytes */
    int32_t size;   /* capacity of buf in bytes */
    int32_t incr;   /* growth step in bytes */
    int32_t length; /* bytes of text; buf[length] is NUL */
} Buffer;

/* Scratch buffer of the error module (16, 16), created by BufferInit. */
extern Buffer *BufferBuffer;
/* Holds the result of BufferGetSubString and BufferGetIntString; created by the first of them. */
extern Buffer *BufferPrivate;

/* ==== Creation and release ================================================================== */

/* A new empty buffer of `sizeP` bytes growing by `incrementP`; release it with BufferFree.
 * Null (after an "MA" report) when memory runs out. */
Buffer *BufferCreate(int32_t sizeP, int32_t incrementP);
/* A new buffer holding a copy of `s1` (null gives an empty one); size and increment are both
 * max(16, strlen(s1) + 1). */
Buffer *BufferFromString(const char *s1);
/* A new buffer with the size, increment and text of `b1`; null when `b1` is null. */
Buffer *BufferClone(const Buffer *b1);
/* Releases the text block and the record; releasing null is a harmless no-op. */
void BufferFree(Buffer *b1);
/* Creates BufferBuffer (16, 16) and returns 1; a later call keeps the existing buffer. */
int BufferInit(void);

/* ==== Appending ============================================================================= */

/* Grow path of BufferAddChar, kept out of line; not for direct use. */
char *BufferAddCharGrow(Buffer *b, int c);

/* Appends the byte `c` (the low 8 bits of it) and keeps the text terminated, growing by `incr`
 * whenever the length reaches the capacity. Returns the text, or null if the buffer could not
 * grow (then nothing is appended). */
inline char *BufferAddChar(Buffer *b, int c) {
    // Locals, not fields: a store through char * may alias the record, so each field read after
    // the first store would be reloaded.
    char *text = b->buf;
    const int32_t length = b->length;
    if (length >= 0 && length < b->size - 1) {
        text[length] = static_cast<char>(c);
        text[length + 1] = '\0';
        b->length = length + 1;
        return text;
    }
    return BufferAddCharGrow(b, c);
}

/* Appends the bytes of `s` (null appends nothing). Returns the text, or null if the buffer could
 * not grow (then nothing is appended). `s` may point into the buffer's own text. */
char *BufferStrcat(Buffer *b, const char *s);
/* Appends at most `n` bytes of `s`, stopping at its end; n <= 0 or a null `s` appends nothing. */
char *BufferStrncat(Buffer *b, const char *s, int32_t n);

/* ==== Replacing the whole text ============================================================== */

/* Makes the text a copy of `s`. A text that does not fit gets a new block of exactly
 * strlen(s) + 1 bytes (`size`); `incr` is kept. Returns the text, or null when memory runs out. */
char *BufferStrcpy(Buffer *b, const char *s);
/* Copies `n` bytes of `s` (NUL-padded when `s` is shorter) and sets length to `n`; n >= size
 * gets a new block of exactly n + 1 bytes. A negative `n` counts as 0. Returns the text or null. */
char *BufferStrncpy(Buffer *b, const char *s, int32_t n);
/* Empties the text and keeps the capacity. Returns the text. */
char *BufferReset(Buffer *b1);

/* ==== Reading out =========================================================================== */

/* A new heap copy of the text (length + 1 bytes); the caller frees it with free().
 * Null when `b1` is null or when memory runs out. */
char *BufferSave(const Buffer *b1);
/* Hands the text's heap block to the caller, who releases it with free(), and leaves the buffer
 * empty in a fresh block of the same capacity: a long text changes hands without a copy. Null,
 * with the buffer unchanged and nothing reported, when memory runs out. */
char *BufferTakeText(Buffer *b1);
/* The substring of at most `l1` bytes of `s1` from offset `o1`: "" when `o1` is at or past the
 * end, the tail `s1 + o1` itself when it is no longer than `l1`, otherwise a copy lent from
 * BufferPrivate until the next BufferGetSubString or BufferGetIntString. Never free the result. */
const char *BufferGetSubString(const char *s1, int32_t o1, int32_t l1);
/* The leading decimal digits of `s1`: `s1` itself when it is all digits (or empty), otherwise the
 * digits and the byte that ended them, lent from BufferPrivate as above ("123abc" gives "123a"). */
const char *BufferGetIntString(const char *s1);

/* ==== Editing =============================================================================== */

/* Replaces every occurrence of `s1` in the text by `s2`, left to right, without overlaps and
 * without searching the replacements again. Returns the text (which may have moved). */
char *BufferStrRepl(Buffer *b1, const char *s1, const char *s2);
/* Grows the capacity by `incr` keeping the text. Returns the new text pointer, or null (after an
 * "MA" report) when it cannot grow; the buffer is then left as it was. */
char *BufferIncrement(Buffer *b1);
/* -1 when `s1` is longer than the text, else strcmp of the text's last strlen(s1) bytes with `s1`.
 */
int BufferTailCmp(const Buffer *b1, const char *s1);
/* Removes the last `n` bytes and returns the text; null (nothing changed) when `n` is negative or
 * greater than the length. */
char *BufferTailCut(Buffer *b1, int32_t n);
/* Overwrites the last strlen(s1) bytes with `s1` (length unchanged) and returns the text; null
 * (nothing changed) when `s1` is longer than the text. */
char *BufferTailReplace(Buffer *b1, const char *s1);

/* ==== Line reading ========================================================================== */

/* Reads one record of `s` up to the byte `c` (consumed, not stored) into `b`. Returns the text
 * (the empty string for an empty record), or null at end of input before any byte. */
char *BufferFgetsUpTo(Buffer *b, FILE *s, int c);
/* As BufferFgetsUpTo, but a record ended by end of input is left in `b` and null is returned. */
char *BufferFgetsUpToTest(Buffer *b, FILE *s, int c);

#endif
