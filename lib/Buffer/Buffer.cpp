/*
 * Buffer.cpp: the growable text buffer (creation, appending, copying in, reading out, replacing,
 * line reading).
 *
 * The observable capacity `size` moves exactly by `incr` steps (or to an exact text length for the
 * copies), but the heap block behind it is a pure function of `size`, BufferBlockBytes: exact for
 * small buffers, rounded up to a coarse geometric class for large ones. A buffer growing by a small
 * fixed step therefore reallocates only when it crosses a class, which keeps appending amortised
 * O(1) per byte while `size` and `incr` read exactly as the linear growth defines them.
 */
#include "Buffer.h"

#include <assert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>

#include "Except.h"
#include "SeltoKernelPrivate.h"

Buffer *BufferBuffer = nullptr;
Buffer *BufferPrivate = nullptr;

/* ==== Private helpers ======================================================================= */

namespace {

/* Work area of every BufferStrRepl, created by the first call. */
Buffer *intBuf = nullptr;

constexpr const char *kModule = "Buffer";

/* Blocks up to this many bytes are exactly `size` bytes: the system keeps many small buffers. */
constexpr size_t kBufferExactBlockLimit = 4096;

/* Heap bytes behind a buffer of capacity `size`. */
constexpr size_t BufferBlockBytes(size_t size) {
    return SeltoBlockClass(size, kBufferExactBlockLimit);
}

static_assert(BufferBlockBytes(1) == 1 && BufferBlockBytes(4096) == 4096);
static_assert(BufferBlockBytes(4097) == 5120 && BufferBlockBytes(5120) == 5120);
static_assert(BufferBlockBytes(0x7fffffff) == 0x80000000u);

void BufferReportMA(const char *message) {
    ExceptSetError(kModule, "MA", message, "", "", 2);
}

/* Gives `b` the capacity `newSize`, keeping its bytes and reallocating only when the block class
 * changes. On failure reports `failMessage` and leaves the buffer as it was. */
bool BufferResize(Buffer *b, int64_t newSize, const char *failMessage) {
    if (newSize > INT32_MAX) {
        BufferReportMA(failMessage);
        return false;
    }
    const size_t oldBytes = BufferBlockBytes(static_cast<size_t>(b->size));
    const size_t newBytes = BufferBlockBytes(static_cast<size_t>(newSize));
    if (newBytes != oldBytes) {
        char *moved = static_cast<char *>(realloc(b->buf, newBytes));
        if (moved == nullptr) {
            BufferReportMA(failMessage);
            return false;
        }
        b->buf = moved;
    }
    b->size = static_cast<int32_t>(newSize);
    return true;
}

/* Grows `b` by whole steps of `incr` until `needed` bytes fit, exactly as appending one byte at a
 * time would (each time the length reaches the capacity). */
bool BufferGrowTo(Buffer *b, int64_t needed) {
    if (needed <= b->size) {
        return true;
    }
    // A step below 1 could never make room: such a buffer grows by 1 byte at a time.
    const int64_t step = b->incr > 0 ? b->incr : 1;
    const int64_t steps = (needed - b->size + step - 1) / step;
    return BufferResize(b, b->size + steps * step, "memory allocation failed (realloc)");
}

/* Offset of `p` in the block of `b`, or -1 when it points elsewhere: a source taken from the
 * buffer's own text must be found again after the block moves. */
ptrdiff_t BufferOffsetOf(const Buffer *b, const char *p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(b->buf);
    if (at >= begin && at - begin < BufferBlockBytes(static_cast<size_t>(b->size))) {
        return static_cast<ptrdiff_t>(at - begin);
    }
    return -1;
}

/* Makes the text the `copied` bytes at `src` padded with NUL bytes to `length` bytes; a text that
 * does not fit gets a capacity of exactly length + 1. `src` may point into the buffer's text. */
char *BufferCopyIn(Buffer *b, const char *src, size_t copied, size_t length,
                   const char *failMessage) {
    if (length >= static_cast<size_t>(b->size)) {
        const ptrdiff_t offset = BufferOffsetOf(b, src);
        if (!BufferResize(b, static_cast<int64_t>(length) + 1, failMessage)) {
            return nullptr;
        }
        if (offset >= 0) {
            src = b->buf + offset;
        }
    }
    if (copied > 0) {
        memmove(b->buf, src, copied);
    }
    memset(b->buf + copied, 0, length - copied + 1);
    b->length = static_cast<int32_t>(length);
    return b->buf;
}

/* Appends `n` bytes from `src` (which may lie in the buffer's own text) and terminates.
 * Null, with nothing appended, if the buffer cannot grow. */
char *BufferAppendBytes(Buffer *b, const char *src, size_t n) {
    if (n == 0) {
        return b->buf;
    }
    const ptrdiff_t offset = BufferOffsetOf(b, src);
    if (!BufferGrowTo(b, static_cast<int64_t>(b->length) + static_cast<int64_t>(n) + 1)) {
        return nullptr;
    }
    if (offset >= 0) {
        src = b->buf + offset;
    }
    memmove(b->buf + b->length, src, n);
    b->length += static_cast<int32_t>(n);
    b->buf[b->length] = '\0';
    return b->buf;
}

/* How a record read by BufferReadRecord ended. */
enum class BufferRecordEnd { NoInput, Terminator, EndOfInput, NoMemory };

/* Reads one record of `s` up to the byte `c` into `b` (the shared steps of the two readers).
 * The text and its length stay in locals between growths; the capacity moves exactly as
 * BufferAddChar would move it for each byte. */
BufferRecordEnd BufferReadRecord(Buffer *b, FILE *s, int c) {
    const int terminator = static_cast<unsigned char>(c);
    int ch = getc_unlocked(s);
    if (ch == EOF) {
        return BufferRecordEnd::NoInput;
    }
    char *text = b->buf;
    int32_t length = 0;
    int32_t room = b->size - 1; // bytes that fit before the terminator
    BufferRecordEnd end = BufferRecordEnd::Terminator;
    while (ch != terminator) {
        if (length >= room) {
            b->length = length;
            text[length] = '\0';
            if (!BufferGrowTo(b, static_cast<int64_t>(length) + 2)) {
                return BufferRecordEnd::NoMemory;
            }
            text = b->buf;
            room = b->size - 1;
        }
        text[length++] = static_cast<char>(ch);
        ch = getc_unlocked(s);
        if (ch == EOF) {
            end = BufferRecordEnd::EndOfInput;
            break;
        }
    }
    text[length] = '\0';
    b->length = length;
    return end;
}

/* BufferPrivate, created on first need with the given size and increment. */
Buffer *BufferPrivateGet(int32_t size, int32_t incr) {
    if (BufferPrivate == nullptr) {
        BufferPrivate = BufferCreate(size, incr);
    }
    return BufferPrivate;
}

} // namespace

/* ==== Creation and release ================================================================== */

Buffer *BufferCreate(int32_t sizeP, int32_t incrementP) {
    // A capacity below 1 leaves no room for the terminator: such a buffer starts with 1 byte.
    const int32_t size = sizeP >= 1 ? sizeP : 1;
    auto *b = static_cast<Buffer *>(malloc(sizeof(Buffer)));
    if (b == nullptr) {
        BufferReportMA("memory allocation failed");
        return nullptr;
    }
    b->buf = static_cast<char *>(malloc(BufferBlockBytes(static_cast<size_t>(size))));
    if (b->buf == nullptr) {
        free(b);
        BufferReportMA("memory allocation failed");
        return nullptr;
    }
    b->buf[0] = '\0';
    b->size = size;
    b->incr = incrementP;
    b->length = 0;
    return b;
}

Buffer *BufferFromString(const char *s1) {
    const size_t length = s1 != nullptr ? strlen(s1) : 0;
    if (length >= INT32_MAX) {
        BufferReportMA("memory allocation failed");
        return nullptr;
    }
    const int32_t size = length + 1 <= 15 ? 16 : static_cast<int32_t>(length + 1);
    Buffer *b = BufferCreate(size, size);
    if (b == nullptr) {
        return nullptr;
    }
    if (length > 0) {
        memcpy(b->buf, s1, length + 1);
    }
    b->length = static_cast<int32_t>(length);
    return b;
}

Buffer *BufferClone(const Buffer *b1) {
    if (b1 == nullptr) {
        return nullptr;
    }
    Buffer *b = BufferCreate(b1->size, b1->incr);
    if (b == nullptr) {
        return nullptr;
    }
    memcpy(b->buf, b1->buf, static_cast<size_t>(b1->length) + 1);
    b->length = b1->length;
    return b;
}

void BufferFree(Buffer *b1) {
    if (b1 == nullptr) {
        return;
    }
    free(b1->buf);
    free(b1);
}

int BufferInit(void) {
    if (BufferBuffer == nullptr) {
        BufferBuffer = BufferCreate(16, 16);
    }
    return 1;
}

/* ==== Appending ============================================================================= */

char *BufferAddCharGrow(Buffer *b, int c) {
    assert(b != nullptr);
    if (!BufferGrowTo(b, static_cast<int64_t>(b->length) + 2)) {
        return nullptr;
    }
    b->buf[b->length] = static_cast<char>(c);
    b->length++;
    b->buf[b->length] = '\0';
    return b->buf;
}

char *BufferStrcat(Buffer *b, const char *s) {
    assert(b != nullptr);
    if (s == nullptr) {
        return b->buf;
    }
    return BufferAppendBytes(b, s, strlen(s));
}

char *BufferStrncat(Buffer *b, const char *s, int32_t n) {
    assert(b != nullptr);
    if (s == nullptr || n <= 0) {
        return b->buf;
    }
    return BufferAppendBytes(b, s, strnlen(s, static_cast<size_t>(n)));
}

/* ==== Replacing the whole text ============================================================== */

char *BufferStrcpy(Buffer *b, const char *s) {
    assert(b != nullptr);
    if (s == nullptr) {
        s = "";
    }
    const size_t length = strlen(s);
    return BufferCopyIn(b, s, length, length, "memory allocation failed in BufferStrcpy");
}

char *BufferStrncpy(Buffer *b, const char *s, int32_t n) {
    assert(b != nullptr);
    // A negative count copies nothing, as 0 does.
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t copied = s != nullptr ? strnlen(s, count) : 0;
    return BufferCopyIn(b, s, copied, count, "memory allocation failed in BufferStrncpy");
}

char *BufferReset(Buffer *b1) {
    assert(b1 != nullptr);
    b1->buf[0] = '\0';
    b1->length = 0;
    return b1->buf;
}

/* ==== Reading out =========================================================================== */

char *BufferSave(const Buffer *b1) {
    if (b1 == nullptr) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(b1->length) + 1;
    char *copy = static_cast<char *>(malloc(bytes));
    if (copy == nullptr) {
        BufferReportMA("memory allocation failed in BufferSave");
        return nullptr;
    }
    memcpy(copy, b1->buf, bytes);
    return copy;
}

char *BufferTakeText(Buffer *b1) {
    char *fresh = static_cast<char *>(malloc(BufferBlockBytes(static_cast<size_t>(b1->size))));
    if (fresh == nullptr) {
        return nullptr;
    }
    char *text = b1->buf;
    fresh[0] = '\0';
    b1->buf = fresh;
    b1->length = 0;
    return text;
}

const char *BufferGetSubString(const char *s1, int32_t o1, int32_t l1) {
    // Lengths below 0 count as 0; the one that sizes BufferPrivate is kept below INT32_MAX.
    const int32_t wanted = l1 > 0 ? l1 : 0;
    const int32_t firstIncr = wanted < INT32_MAX ? wanted : INT32_MAX - 1;
    Buffer *result = BufferPrivateGet(firstIncr + 1, firstIncr);
    if (s1 == nullptr) {
        return "";
    }
    // An offset below 0 counts as 0: the substring never starts before the argument.
    const size_t offset = o1 > 0 ? static_cast<size_t>(o1) : 0;
    const size_t length = strlen(s1);
    if (offset >= length) {
        return "";
    }
    if (offset + static_cast<size_t>(wanted) >= length) {
        return s1 + offset;
    }
    if (result == nullptr) {
        return nullptr;
    }
    return BufferStrncpy(result, s1 + offset, wanted);
}

const char *BufferGetIntString(const char *s1) {
    Buffer *result = BufferPrivateGet(10, 10);
    if (s1 == nullptr) {
        return "";
    }
    size_t digits = 0;
    while (s1[digits] >= '0' && s1[digits] <= '9') {
        digits++;
    }
    if (s1[digits] == '\0') {
        return s1;
    }
    if (result == nullptr || digits + 1 > INT32_MAX) {
        return nullptr;
    }
    return BufferStrncpy(result, s1, static_cast<int32_t>(digits + 1));
}

/* ==== Editing =============================================================================== */

char *BufferStrRepl(Buffer *b1, const char *s1, const char *s2) {
    assert(b1 != nullptr);
    if (intBuf == nullptr) {
        intBuf = BufferCreate(b1->size, b1->incr);
        if (intBuf == nullptr) {
            return nullptr;
        }
    }
    // An empty pattern would match everywhere without advancing: the text is left unchanged.
    if (s1 == nullptr || s1[0] == '\0') {
        return b1->buf;
    }
    const size_t patternLength = strlen(s1);
    // The text ends at its first NUL, as for strstr; one-byte patterns (the bot's escapes) are
    // found with memchr, which also keeps a long text with many matches linear under ASan,
    // whose strstr check reads the whole rest of the text at every call.
    const char *end = b1->buf + strlen(b1->buf);
    auto next = [end, s1, patternLength](const char *from) -> const char * {
        if (patternLength == 1) {
            return static_cast<const char *>(memchr(from, s1[0], static_cast<size_t>(end - from)));
        }
        return strstr(from, s1);
    };
    const char *found = next(b1->buf);
    if (found == nullptr) {
        return b1->buf;
    }
    const char *replacement = s2 != nullptr ? s2 : "";
    const size_t replacementLength = strlen(replacement);
    BufferReset(intBuf);
    const char *rest = b1->buf;
    while (found != nullptr) {
        if (BufferAppendBytes(intBuf, rest, static_cast<size_t>(found - rest)) == nullptr ||
            BufferAppendBytes(intBuf, replacement, replacementLength) == nullptr) {
            return nullptr;
        }
        rest = found + patternLength;
        found = next(rest);
    }
    if (BufferAppendBytes(intBuf, rest, static_cast<size_t>(end - rest)) == nullptr) {
        return nullptr;
    }
    return BufferStrcpy(b1, intBuf->buf);
}

char *BufferIncrement(Buffer *b1) {
    assert(b1 != nullptr);
    // A step below 1 would not grow (or would shrink under the text): it counts as 1.
    const int64_t step = b1->incr > 0 ? b1->incr : 1;
    if (!BufferResize(b1, b1->size + step, "memory allocation failed (realloc)")) {
        return nullptr;
    }
    return b1->buf;
}

/* ==== Line reading ========================================================================== */

char *BufferFgetsUpTo(Buffer *b, FILE *s, int c) {
    assert(b != nullptr && s != nullptr);
    switch (BufferReadRecord(b, s, c)) {
    case BufferRecordEnd::Terminator:
    case BufferRecordEnd::EndOfInput:
        return b->buf;
    case BufferRecordEnd::NoInput:
    case BufferRecordEnd::NoMemory:
        break;
    }
    return nullptr;
}

char *BufferFgetsUpToTest(Buffer *b, FILE *s, int c) {
    assert(b != nullptr && s != nullptr);
    return BufferReadRecord(b, s, c) == BufferRecordEnd::Terminator ? b->buf : nullptr;
}
