/*
 * BufferTail.cpp: operations on the end of a buffer's text (compare, cut, overwrite).
 *
 * None of them allocates; a request for more bytes than the text holds changes nothing.
 */
#include "Buffer.h"

#include <assert.h>
#include <string.h>

int BufferTailCmp(const Buffer *b1, const char *s1) {
    assert(b1 != nullptr);
    const size_t tailLength = s1 != nullptr ? strlen(s1) : 0;
    if (tailLength > static_cast<size_t>(b1->length)) {
        return -1;
    }
    return strcmp(b1->buf + (static_cast<size_t>(b1->length) - tailLength),
                  s1 != nullptr ? s1 : "");
}

char *BufferTailCut(Buffer *b1, int32_t n) {
    assert(b1 != nullptr);
    // A negative count asks for a tail that does not exist, as a count past the length does.
    if (n < 0 || n > b1->length) {
        return nullptr;
    }
    b1->length -= n;
    b1->buf[b1->length] = '\0';
    return b1->buf;
}

char *BufferTailReplace(Buffer *b1, const char *s1) {
    assert(b1 != nullptr);
    const size_t tailLength = s1 != nullptr ? strlen(s1) : 0;
    if (tailLength > static_cast<size_t>(b1->length)) {
        return nullptr;
    }
    if (tailLength > 0) {
        memmove(b1->buf + (static_cast<size_t>(b1->length) - tailLength), s1, tailLength);
    }
    return b1->buf;
}
