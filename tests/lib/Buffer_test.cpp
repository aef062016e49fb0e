/*
 * Buffer_test.cpp: the growable text buffer.
 */
#include "Buffer.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Except.h"
#include "ExceptRecorder.h"
#include "TestSupport.h"

namespace {

// Checks the growable text buffer by calling its functions and then reading its public fields.
// Buffers are held in a BufferPtr, their text is compared through Text, which goes by length, and
// their capacity is compared with literals or with the LinearSize model. BufferBuffer and
// BufferPrivate are shared by the whole process, so tests of how BufferPrivate is first sized run
// in a child process. Failure tests either install an ExceptRecorder, so that the failing call
// returns null, or let the default action end a death-test child and match its message.
struct BufferDeleter {
    // unique_ptr does not call its deleter for a null pointer, so BufferFree(nullptr) is never
    // reached this way and has a test of its own.
    void operator()(Buffer *b) const { BufferFree(b); }
};
using BufferPtr = std::unique_ptr<Buffer, BufferDeleter>;

// Both numbers go to BufferCreate unchanged, so tests can pass sizes below one. A null result
// becomes an empty BufferPtr.
BufferPtr MakeBuffer(int32_t size, int32_t incr) {
    return BufferPtr(BufferCreate(size, incr));
}

// Copies length bytes instead of stopping at the first NUL, so a wrong length or NUL padding shows
// up in the comparison.
std::string Text(const Buffer *b) {
    return std::string(b->buf, static_cast<size_t>(b->length));
}

// The length stays strictly below the size because the terminator needs one byte of the block.
// With size 5 the longest text is 4 bytes.
void ExpectInvariant(const Buffer *b) {
    EXPECT_GE(b->length, 0);
    EXPECT_LT(b->length, b->size);
    EXPECT_EQ(b->buf[b->length], '\0');
}

/* The capacity that appending `length` bytes one at a time gives a buffer of (size, incr). */
int64_t LinearSize(int64_t size, int64_t incr, int64_t length) {
    // The test is >= because the terminator needs a byte too. For (4, 5) and length 16 the size
    // goes 4, 9, 14, 19. The increment must be positive or the loop does not end, and 64-bit
    // arithmetic keeps the sum from overflowing.
    while (length >= size) {
        size += incr;
    }
    return size;
}

/* A stream over `text` (fmemopen), closed at scope end. */
struct TextStream {
    explicit TextStream(const std::string &text) : data(text) {
        // The stream reads the member copy, not the caller's string, so a temporary may be passed
        // in. The size leaves out the terminator, so end of input follows the last text byte.
        file = fmemopen(data.data(), data.size(), "r");
    }
    // The destructor body runs before the members are destroyed, so the stream is closed while its
    // bytes still exist.
    ~TextStream() {
        if (file != nullptr) {
            fclose(file);
        }
    }
    std::string data;
    FILE *file = nullptr;
};

/* Caps the address space a little above what the process uses now, so that a large allocation
 * fails. For death-test children only. */
void LimitAddressSpace() {
    long pages = 0;
    // The first number in statm is the total program size, counted in pages.
    FILE *statm = fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(fscanf(statm, "%ld", &pages), 1);
    fclose(statm);
    // Current size plus 64 MiB. Small allocations still succeed, while the requests of 79 MiB and
    // more in the tests below cannot be met.
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    // The hard limit is lowered along with the soft one, and an ordinary process cannot raise it
    // again. That is why this belongs in a child process.
    const struct rlimit cap = {limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
}

} // namespace

/* ==== Creation and release ================================================================== */

TEST(BufferCreate, StartsEmptyWithTheGivenSizeAndIncrement) {
    BufferPtr b = MakeBuffer(50, 100);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 50);
    EXPECT_EQ(b->incr, 100);
    EXPECT_EQ(b->length, 0);
    EXPECT_STREQ(b->buf, "");
}

TEST(BufferCreate, SizeBelowOneStillHoldsTheTerminator) {
    BufferPtr b = MakeBuffer(0, 4);
    // A size of 0 is raised to 1, the least that can hold the terminator.
    EXPECT_EQ(b->size, 1);
    ExpectInvariant(b.get());
    BufferStrcat(b.get(), "abc");
    EXPECT_EQ(Text(b.get()), "abc");
    // Length 3 does not fit in size 1, so one increment of 4 is added: 1 + 4 = 5.
    EXPECT_EQ(b->size, 5);
}

TEST(BufferFromString, SizeAndIncrementAreMax16AndLengthPlusOne) {
    const struct {
        const char *text;
        int32_t size;
    } cases[] = {
        {nullptr, 16},
        {"", 16},
        {"abc", 16},
        {"12345678901234", 16},   // 14 bytes: 15 <= 15
        {"123456789012345", 16},  // 15 bytes: 16
        {"1234567890123456", 17}, // 16 bytes
        {"12345678901234567890", 21},
    };
    // A null text gives the same empty buffer as "". The increment equals the starting size, so a
    // 20-byte text gives 21 for both.
    for (const auto &c : cases) {
        BufferPtr b(BufferFromString(c.text));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, c.size) << (c.text ? c.text : "(null)");
        EXPECT_EQ(b->incr, c.size);
        EXPECT_EQ(Text(b.get()), c.text ? c.text : "");
        ExpectInvariant(b.get());
    }
}

TEST(BufferClone, CopiesSizeIncrementAndText) {
    BufferPtr b = MakeBuffer(7, 3);
    // Eleven bytes take the size from 7 through 10 to 13, so the clone has to copy the grown
    // capacity and not the one the buffer was created with.
    BufferStrcat(b.get(), "hello world");
    BufferPtr copy(BufferClone(b.get()));
    ASSERT_NE(copy, nullptr);
    // Separate blocks are required, since each BufferPtr frees its own.
    EXPECT_NE(copy->buf, b->buf);
    EXPECT_EQ(copy->size, b->size);
    EXPECT_EQ(copy->incr, 3);
    EXPECT_EQ(Text(copy.get()), "hello world");
    EXPECT_EQ(BufferClone(nullptr), nullptr);
}

TEST(BufferFree, NullIsANoOp) {
    BufferFree(nullptr);
}

TEST(BufferInit, CreatesTheScratchBufferOnce) {
    EXPECT_EQ(BufferInit(), 1);
    ASSERT_NE(BufferBuffer, nullptr);
    EXPECT_EQ(BufferBuffer->incr, 16);
    // An earlier test may already have created the scratch buffer, so the test only asks that a
    // second call keep the same pointer.
    Buffer *first = BufferBuffer;
    EXPECT_EQ(BufferInit(), 1);
    EXPECT_EQ(BufferBuffer, first);
}

/* ==== Appending ============================================================================= */

TEST(BufferAddChar, GrowsByTheIncrementEachTimeTheLengthReachesTheSize) {
    BufferPtr b = MakeBuffer(1, 3);
    // Growth comes when the new length reaches the size: length 1 takes 1 to 4, length 4 takes 4
    // to 7, and length 7 takes 7 to 10.
    const int32_t expectedSizes[] = {4, 4, 4, 7, 7, 7, 10};
    std::string expected;
    for (int32_t expectedSize : expectedSizes) {
        const char c = static_cast<char>('a' + expected.size());
        expected += c;
        // EXPECT_EQ takes b->buf by reference and reads it after the call, so the result is
        // compared with the block in use after any growth.
        EXPECT_EQ(BufferAddChar(b.get(), c), b->buf);
        EXPECT_EQ(b->size, expectedSize) << expected;
        ExpectInvariant(b.get());
    }
    EXPECT_EQ(Text(b.get()), expected);
}

TEST(BufferAddChar, LongAppendKeepsTheLinearSizeArithmetic) {
    BufferPtr b = MakeBuffer(1024, 512);
    for (int i = 0; i < 300000; i++) {
        BufferAddChar(b.get(), 'a' + i % 26);
        // LinearSize counts up from the start each time, so the model is checked only once in 9973
        // appends.
        if (i % 9973 == 0) {
            ASSERT_EQ(b->size, LinearSize(1024, 512, b->length));
        }
    }
    EXPECT_EQ(b->length, 300000);
    // 1024 + 584 * 512 = 300032 is the first size above 300000.
    EXPECT_EQ(b->size, LinearSize(1024, 512, 300000));
    EXPECT_EQ(b->buf[299999], 'a' + 299999 % 26);
    ExpectInvariant(b.get());
}

TEST(BufferAddChar, StoresHighBytes) {
    BufferPtr b = MakeBuffer(2, 2);
    // One byte is passed as a plain int and the next as a char, which is negative where char is
    // signed. Both must be stored as the same 8-bit pattern.
    BufferAddChar(b.get(), 171);
    BufferAddChar(b.get(), static_cast<char>(187));
    EXPECT_EQ(Text(b.get()), "\xab\xbb");
}

TEST(BufferStrcat, AppendsWithTheSameGrowthAsOneByteAtATime) {
    BufferPtr b = MakeBuffer(4, 5);
    EXPECT_EQ(BufferStrcat(b.get(), "abc"), b->buf);
    // Three bytes and the terminator fill the 4-byte block exactly, so it does not grow yet.
    EXPECT_EQ(b->size, 4);
    BufferStrcat(b.get(), "d");
    EXPECT_EQ(b->size, 9);
    BufferStrcat(b.get(), "efghijklmnop");
    // Length 16 needs two steps from 9, through 14 to 19, within a single call.
    EXPECT_EQ(b->size, LinearSize(4, 5, 16));
    EXPECT_EQ(Text(b.get()), "abcdefghijklmnop");
    BufferStrcat(b.get(), nullptr);
    BufferStrcat(b.get(), "");
    EXPECT_EQ(Text(b.get()), "abcdefghijklmnop");
}

TEST(BufferStrcat, OwnTextCanBeAppended) {
    BufferPtr b = MakeBuffer(4, 1);
    BufferStrcat(b.get(), "abc");
    // The source lies inside the block being grown, and its terminator is where the first copied
    // byte goes. The append must therefore fix the length beforehand and survive a move of the
    // block.
    BufferStrcat(b.get(), b->buf);
    // Offset 4 of "abcabc" is "bc", which brings the length to 8.
    BufferStrcat(b.get(), b->buf + 4);
    EXPECT_EQ(Text(b.get()), "abcabcbc");
}

TEST(BufferStrncat, AppendsAtMostNBytes) {
    const struct {
        const char *text;
        int32_t n;
        const char *expected;
    } cases[] = {
        {"hello", 3, "xhel"}, {"hello", 5, "xhello"}, {"hello", 50, "xhello"},
        {"hello", 0, "x"},    {"hello", -2, "x"},     {nullptr, 3, "x"},
    };
    // A count beyond the text stops at its terminator, and zero, a negative count or a null text
    // adds nothing. "xhel" has length 4, so its size goes 2, 4, 6.
    for (const auto &c : cases) {
        BufferPtr b = MakeBuffer(2, 2);
        BufferAddChar(b.get(), 'x');
        EXPECT_EQ(BufferStrncat(b.get(), c.text, c.n), b->buf);
        EXPECT_EQ(Text(b.get()), c.expected);
        EXPECT_EQ(b->size, LinearSize(2, 2, b->length));
    }
}

/* ==== Replacing the whole text ============================================================== */

TEST(BufferStrcpy, ResizesExactlyOnlyWhenTheTextDoesNotFit) {
    BufferPtr b = MakeBuffer(5, 7);
    EXPECT_EQ(BufferStrcpy(b.get(), "abcd"), b->buf);
    EXPECT_EQ(b->size, 5);
    BufferStrcpy(b.get(), "abcde");
    // Replacing the text sizes the block to 5 + 1 = 6, where growth by increments would have given
    // 12. The increment itself stays 7 for later appends.
    EXPECT_EQ(b->size, 6);
    EXPECT_EQ(b->incr, 7);
    EXPECT_EQ(Text(b.get()), "abcde");
    BufferStrcpy(b.get(), "x");
    // A shorter text does not shrink the block.
    EXPECT_EQ(b->size, 6);
    EXPECT_EQ(Text(b.get()), "x");
    const std::string large(10000, 'q');
    BufferStrcpy(b.get(), large.c_str());
    EXPECT_EQ(b->size, 10001);
    // EXPECT_TRUE on the comparison keeps a failure from printing ten thousand bytes.
    EXPECT_TRUE(Text(b.get()) == large);
    // Source and destination overlap in one block. The last 2 of 10000 bytes move to the front.
    BufferStrcpy(b.get(), b->buf + 9998);
    EXPECT_EQ(Text(b.get()), "qq");
}

TEST(BufferStrncpy, CopiesNBytesAndPads) {
    BufferPtr b = MakeBuffer(5, 3);
    EXPECT_EQ(BufferStrncpy(b.get(), "abcdefgh", 5), b->buf);
    EXPECT_EQ(b->size, 6);
    EXPECT_EQ(Text(b.get()), "abcde");
    BufferStrncpy(b.get(), "xy", 4);
    // The length counts the padding: "xy" plus two NUL bytes is 4. The comparison below also
    // covers the terminator at index 4.
    EXPECT_EQ(b->length, 4);
    EXPECT_EQ(memcmp(b->buf, "xy\0\0\0", 5), 0);
    // A negative count acts like zero and empties the buffer.
    BufferStrncpy(b.get(), "xy", -1);
    EXPECT_EQ(b->length, 0);
    ExpectInvariant(b.get());
}

TEST(BufferStrncpy, OwnTextCanBeCopiedIntoALargerBlock) {
    BufferPtr b = MakeBuffer(4, 1);
    BufferStrcpy(b.get(), "abc");
    // Six bytes and a terminator need 7, more than the present 4, so the source text must stay
    // readable until it has been copied into the larger block.
    BufferStrncpy(b.get(), b->buf + 1, 6);
    EXPECT_EQ(b->size, 7);
    EXPECT_EQ(b->length, 6);
    // EXPECT_STREQ stops at the first padding byte, while the length above is the full 6.
    EXPECT_STREQ(b->buf, "bc");
}

TEST(BufferReset, EmptiesAndKeepsTheCapacity) {
    BufferPtr b = MakeBuffer(2, 2);
    BufferStrcat(b.get(), "hello");
    const int32_t size = b->size;
    EXPECT_EQ(BufferReset(b.get()), b->buf);
    EXPECT_EQ(b->length, 0);
    EXPECT_STREQ(b->buf, "");
    EXPECT_EQ(b->size, size);
}

/* ==== Reading out =========================================================================== */

TEST(BufferSave, ReturnsAHeapCopy) {
    BufferPtr b = MakeBuffer(2, 2);
    BufferStrcat(b.get(), "saved text");
    char *copy = BufferSave(b.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, b->buf);
    EXPECT_STREQ(copy, "saved text");
    // The copy belongs to the caller and is released with free, independently of the buffer.
    free(copy);
    EXPECT_EQ(BufferSave(nullptr), nullptr);
}

/* The taken block holds the text; the buffer is left empty with its capacity and step. */
TEST(BufferTakeText, LeavesTheBufferEmptyWithItsCapacity) {
    Buffer *buffer = BufferCreate(10, 10);
    for (int i = 0; i < 10000; i++) {
        BufferAddChar(buffer, 'a' + i % 26);
    }
    // Growing in steps of 10 from 10, length 10000 ends at size 10010.
    const int32_t size = buffer->size;
    char *text = BufferTakeText(buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 10000u);
    EXPECT_EQ(text[9999], 'a' + 9999 % 26);
    EXPECT_STREQ(buffer->buf, "");
    EXPECT_EQ(buffer->length, 0);
    EXPECT_EQ(buffer->size, size);
    EXPECT_EQ(buffer->incr, 10);
    // The taken block is the caller's to free. The appends below show that the buffer does not
    // depend on it any more.
    free(text);
    for (int i = 0; i < 20000; i++) {
        BufferAddChar(buffer, 'b');
    }
    EXPECT_EQ(buffer->length, 20000);
    // Growth resumes from the kept 10010 and keeps the step of 10. Length 20000 reaches size
    // 20000, so one more step is added.
    EXPECT_EQ(buffer->size, 20010);
    BufferFree(buffer);
}

TEST(BufferGetSubString, TakesAtMostLBytesFromTheOffset) {
    const std::string person = "@person Bob";
    const char *result = BufferGetSubString(person.c_str(), 1, 6);
    EXPECT_STREQ(result, "person");
    ASSERT_NE(BufferPrivate, nullptr);
    // The result lives in the shared private buffer, so a later call that copies into it can
    // overwrite the text.
    EXPECT_EQ(result, BufferPrivate->buf);

    const std::string shortEntry = "@pe";
    // Only 2 bytes follow the offset, fewer than the 6 asked for, so the result points into the
    // source instead of at a copy. Callers must keep the source alive.
    EXPECT_EQ(BufferGetSubString(shortEntry.c_str(), 1, 6), shortEntry.c_str() + 1);
    EXPECT_STREQ(BufferGetSubString("@", 1, 6), "");
    // An offset beyond the end gives the empty string and must not read past the terminator.
    EXPECT_STREQ(BufferGetSubString("abc", 7, 2), "");
    EXPECT_STREQ(BufferGetSubString("abcdef", 2, 0), "");
    EXPECT_STREQ(BufferGetSubString("abcdef", 2, -3), "");
    // A negative offset counts as 0.
    EXPECT_STREQ(BufferGetSubString("abcdef", -4, 2), "ab");
    EXPECT_STREQ(BufferGetSubString(nullptr, 0, 2), "");
    const std::string longText(5000, 'z');
    EXPECT_EQ(BufferGetSubString(longText.c_str(), 10, 4000), std::string(4000, 'z'));
    // Offset plus count would exceed a 32-bit integer here, yet the call must still see that the
    // text ends first and return the tail in place.
    EXPECT_EQ(BufferGetSubString(longText.c_str(), 10, INT32_MAX), longText.c_str() + 10);
}

TEST(BufferGetIntString, KeepsTheDigitsAndTheByteThatEndedThem) {
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {{"123abc", "123a"}, {"x1", "x"}, {"7 ", "7 "}, {"42-", "42-"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(BufferGetIntString(c.text), c.expected) << c.text;
    }
    const char *digits = "0123456789";
    // When the digits run to the end there is no ending byte to cut after, and the argument itself
    // comes back without a copy.
    EXPECT_EQ(BufferGetIntString(digits), digits);
    const char *empty = "";
    EXPECT_EQ(BufferGetIntString(empty), empty);
}

TEST(BufferPrivate, FirstSubStringCallSizesIt) {
    // The threadsafe style runs the test program anew for the child, so BufferPrivate has not been
    // created by another test when the call is made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first call asks for 6 bytes, which fixes the size at 6 + 1 and the increment at 6. Exit
    // code 3 marks a mismatch.
    EXPECT_EXIT(
        {
            BufferGetSubString("@person Bob", 1, 6);
            exit(BufferPrivate != nullptr && BufferPrivate->size == 7 && BufferPrivate->incr == 6
                     ? 0
                     : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(BufferPrivate, FirstIntStringCallSizesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the first size does not follow the text: three bytes in, but size and increment are
    // both 10.
    EXPECT_EXIT(
        {
            BufferGetIntString("12x");
            exit(BufferPrivate != nullptr && BufferPrivate->size == 10 && BufferPrivate->incr == 10
                     ? 0
                     : 3);
        },
        testing::ExitedWithCode(0), "");
}

/* ==== Editing =============================================================================== */

TEST(BufferStrRepl, ReplacesEveryOccurrenceLeftToRight) {
    const struct {
        const char *text;
        const char *pattern;
        const char *replacement;
        const char *expected;
    } cases[] = {
        {"abab", "ab", "", ""},
        {"abc", "x", "y", "abc"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"a<b>&c", "&", "&amp;", "a<b>&amp;c"},
        {"hi @user@, I am @user@", "@user@", "Bob", "hi Bob, I am Bob"},
        {"abc", "abc", "xyz", "xyz"},
        {"abc", "", "x", "abc"},
        {"abc", nullptr, "x", "abc"},
        {"abc", "b", nullptr, "ac"},
        {"", "a", "b", ""},
    };
    // Matches do not overlap ("aaa" with "aa" gives "ba") and inserted text is not searched again,
    // or "a" to "aa" would never end. An empty or null pattern changes nothing, and a null
    // replacement deletes the matches.
    for (const auto &c : cases) {
        BufferPtr b(BufferFromString(c.text));
        EXPECT_EQ(BufferStrRepl(b.get(), c.pattern, c.replacement), b->buf);
        EXPECT_EQ(Text(b.get()), c.expected) << c.text << " / " << (c.pattern ? c.pattern : "");
        ExpectInvariant(b.get());
    }
}

TEST(BufferStrRepl, LongerResultGetsAnExactBlock) {
    BufferPtr b(BufferFromString("x"));
    const std::string longer(40, 'y');
    BufferStrRepl(b.get(), "x", longer.c_str());
    EXPECT_EQ(Text(b.get()), longer);
    // 40 bytes and the terminator, where growth by increments from 16 would have given 48.
    EXPECT_EQ(b->size, 41);
    EXPECT_EQ(b->incr, 16);
}

TEST(BufferIncrement, GrowsByTheIncrementKeepingTheText) {
    BufferPtr b = MakeBuffer(3, 4000);
    BufferStrcpy(b.get(), "ab");
    // Nine rounds, from 4003 to 36003, each adding exactly one increment even though the text
    // would have fitted without it.
    for (int32_t expected = 4003; expected < 40000; expected += 4000) {
        ASSERT_EQ(BufferIncrement(b.get()), b->buf);
        EXPECT_EQ(b->size, expected);
        EXPECT_EQ(Text(b.get()), "ab");
    }
    // Fills the block up to its last byte, so that a byte lost when it is enlarged would show in
    // the comparison below.
    const int32_t full = b->size - 1;
    memset(b->buf, 'k', static_cast<size_t>(full));
    b->buf[full] = '\0';
    b->length = full;
    ASSERT_NE(BufferIncrement(b.get()), nullptr);
    EXPECT_EQ(b->size, full + 1 + 4000);
    EXPECT_EQ(b->length, full);
    EXPECT_TRUE(Text(b.get()) == std::string(static_cast<size_t>(full), 'k'));
}

TEST(BufferTailCmp, ComparesTheEndOfTheText) {
    BufferPtr b(BufferFromString("hello"));
    EXPECT_EQ(BufferTailCmp(b.get(), "llo"), 0);
    EXPECT_EQ(BufferTailCmp(b.get(), "hello"), 0);
    EXPECT_EQ(BufferTailCmp(b.get(), ""), 0);
    // For differing tails only the sign of the result is checked, as with strcmp.
    EXPECT_LT(BufferTailCmp(b.get(), "llz"), 0);
    EXPECT_GT(BufferTailCmp(b.get(), "lla"), 0);
    // A tail longer than the text cannot match and gives -1, even where the text itself is the end
    // of the tail, as with "lo" and "hello".
    EXPECT_EQ(BufferTailCmp(b.get(), "hhello"), -1);
    BufferPtr lo(BufferFromString("lo"));
    EXPECT_EQ(BufferTailCmp(lo.get(), "hello"), -1);
}

TEST(BufferTailCut, RemovesTheLastBytes) {
    BufferPtr b(BufferFromString("hello"));
    // Cutting more bytes than there are, or a negative number, is refused with null and leaves the
    // text as it was.
    EXPECT_EQ(BufferTailCut(b.get(), 6), nullptr);
    EXPECT_EQ(BufferTailCut(b.get(), -1), nullptr);
    EXPECT_EQ(Text(b.get()), "hello");
    EXPECT_EQ(BufferTailCut(b.get(), 2), b->buf);
    EXPECT_EQ(Text(b.get()), "hel");
    EXPECT_EQ(BufferTailCut(b.get(), 0), b->buf);
    EXPECT_EQ(BufferTailCut(b.get(), 3), b->buf);
    EXPECT_EQ(Text(b.get()), "");
    ExpectInvariant(b.get());
}

TEST(BufferTailReplace, OverwritesTheLastBytes) {
    BufferPtr b(BufferFromString("hello"));
    EXPECT_EQ(BufferTailReplace(b.get(), "LO"), b->buf);
    EXPECT_EQ(Text(b.get()), "helLO");
    // Seven bytes cannot overlay a text of five. The call refuses instead of growing the text.
    EXPECT_EQ(BufferTailReplace(b.get(), "longer!"), nullptr);
    EXPECT_EQ(Text(b.get()), "helLO");
    EXPECT_EQ(BufferTailReplace(b.get(), "HELLO"), b->buf);
    EXPECT_EQ(Text(b.get()), "HELLO");
}

/* ==== Line reading ========================================================================== */

TEST(BufferFgetsUpTo, LastRecordWithoutTerminatorIsStillARecord) {
    TextStream in("abc\ndef");
    BufferPtr b = MakeBuffer(2, 2);
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, '\n'), "abc");
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, '\n'), "def");
    // Null means that no input was left. The buffer still holds the record read before.
    EXPECT_EQ(BufferFgetsUpTo(b.get(), in.file, '\n'), nullptr);
    EXPECT_EQ(Text(b.get()), "def");
}

TEST(BufferFgetsUpTo, EmptyRecordIsTheEmptyString) {
    TextStream in("\n\r\n");
    BufferPtr b(BufferFromString("old"));
    char *line = BufferFgetsUpTo(b.get(), in.file, '\n');
    // An empty record must differ from end of input, so it is a non-null pointer to an empty
    // string, and the old text is gone.
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(b->length, 0);
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, '\n'), "\r");
    EXPECT_EQ(BufferFgetsUpTo(b.get(), in.file, '\n'), nullptr);
}

TEST(BufferFgetsUpTo, OtherTerminatorsAndHighBytes) {
    TextStream in("a\tb\xab\xab\xbbz");
    BufferPtr b = MakeBuffer(1, 1);
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, '\t'), "a");
    // The same terminator byte is given once as a char, which may be negative, and once as the int
    // 0xab. Both must match the byte read from the stream.
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, static_cast<char>(0xab)), "b");
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, 0xab), "");
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, '\n'), "\xbbz");
    // The longest record has 2 bytes, so the size went from 1 to 3 in steps of 1.
    EXPECT_EQ(b->size, 3);
}

TEST(BufferFgetsUpTo, LongLineGrowsLinearly) {
    const std::string line(200000, 'w');
    TextStream in(line + "\nnext\n");
    BufferPtr b = MakeBuffer(1024, 512);
    EXPECT_EQ(BufferFgetsUpTo(b.get(), in.file, '\n'), b->buf);
    EXPECT_TRUE(Text(b.get()) == line);
    // 1024 + 389 * 512 = 200192 is the first size above 200000.
    EXPECT_EQ(b->size, LinearSize(1024, 512, 200000));
    EXPECT_STREQ(BufferFgetsUpTo(b.get(), in.file, '\n'), "next");
}

TEST(BufferFgetsUpToTest, RecordEndedByEndOfInputIsNotReturned) {
    TextStream in("abc\ndef");
    BufferPtr b = MakeBuffer(2, 2);
    EXPECT_STREQ(BufferFgetsUpToTest(b.get(), in.file, '\n'), "abc");
    // The bytes before end of input are read into the buffer although the call returns null, so
    // the unfinished record can still be looked at there.
    EXPECT_EQ(BufferFgetsUpToTest(b.get(), in.file, '\n'), nullptr);
    EXPECT_EQ(Text(b.get()), "def");
    EXPECT_EQ(BufferFgetsUpToTest(b.get(), in.file, '\n'), nullptr);
    EXPECT_EQ(Text(b.get()), "def");
}

/* ==== Failure reports ======================================================================= */

TEST(BufferFailure, GrowthPastTheLargestSizeReportsAndKeepsTheBuffer) {
    ExceptRecorder recorder;
    // 4 + INT32_MAX does not fit in 32 bits, so any growth must fail before the size is changed.
    BufferPtr b = MakeBuffer(4, INT32_MAX);
    BufferStrcpy(b.get(), "abc");
    EXPECT_EQ(BufferIncrement(b.get()), nullptr);
    // "abc" fills the 4-byte block, so even one more byte needs growth.
    EXPECT_EQ(BufferAddChar(b.get(), 'd'), nullptr);
    EXPECT_EQ(BufferStrcat(b.get(), "de"), nullptr);
    EXPECT_EQ(BufferStrncat(b.get(), "de", 2), nullptr);
    ASSERT_EQ(recorder.reports().size(), 4u);
    for (const ExceptReport &report : recorder.reports()) {
        ExpectReport(report, "Buffer", "MA", "memory allocation failed (realloc)", "", "", 2);
    }
    EXPECT_EQ(b->size, 4);
    EXPECT_EQ(Text(b.get()), "abc");
}

TEST(BufferFailure, OversizedCopyReportsAndKeepsTheBuffer) {
    ExceptRecorder recorder;
    BufferPtr b(BufferFromString("kept"));
    // The count itself still fits in 32 bits, but the byte added for the terminator does not.
    EXPECT_EQ(BufferStrncpy(b.get(), "x", INT32_MAX), nullptr);
    ASSERT_EQ(recorder.reports().size(), 1u);
    EXPECT_EQ(recorder.reports()[0].messBegin, "memory allocation failed in BufferStrncpy");
    EXPECT_EQ(recorder.reports()[0].level, 2);
    EXPECT_EQ(Text(b.get()), "kept");
    EXPECT_EQ(b->size, 16);
}

TEST(BufferFailure, DefaultActionPrintsTheReportAndExits) {
    // The fourth byte brings the length up to the size and forces the impossible growth. The three
    // spaces in the message follow the three pieces of text, two of them empty.
    EXPECT_EXIT(
        {
            Buffer *b = BufferCreate(4, INT32_MAX);
            BufferStrcat(b, "abcd");
        },
        testing::ExitedWithCode(1),
        "\n\\*\\*\\* Buffer: MA : memory allocation failed \\(realloc\\)   \n");
    EXPECT_EXIT(BufferStrncpy(BufferCreate(4, 4), "x", INT32_MAX), testing::ExitedWithCode(1),
                "\\*\\*\\* Buffer: MA : memory allocation failed in BufferStrncpy   \n");
}

TEST(BufferFailure, NoMemoryForABlockIsReported) {
#ifdef TEST_SUPPORT_SANITIZED
    GTEST_SKIP() << "the address sanitizer does not run under an address-space limit";
#endif
    EXPECT_EXIT(
        {
            LimitAddressSpace();
            BufferCreate(1 << 30, 16);
        },
        testing::ExitedWithCode(1), "\\*\\*\\* Buffer: MA : memory allocation failed   \n");
    // The 96 MiB source is built before the limit is set, so only the allocation in BufferStrcpy
    // can fail.
    EXPECT_EXIT(
        {
            Buffer *b = BufferCreate(16, 16);
            const std::string large(96u << 20, 'm');
            LimitAddressSpace();
            BufferStrcpy(b, large.c_str());
        },
        testing::ExitedWithCode(1), "memory allocation failed in BufferStrcpy   \n");
    // The buffer is filled by hand before the limit is set. Saving it then needs a second block of
    // 79 MiB and one byte, more than the 64 MiB left.
    EXPECT_EXIT(
        {
            Buffer *b = BufferCreate(80u << 20, 16);
            memset(b->buf, 'm', 79u << 20);
            b->length = 79 << 20;
            b->buf[b->length] = '\0';
            LimitAddressSpace();
            BufferSave(b);
        },
        testing::ExitedWithCode(1), "memory allocation failed in BufferSave   \n");
    // 16 + 2^30 still fits in 32 bits, so here it is the allocation that fails and not the size
    // arithmetic.
    EXPECT_EXIT(
        {
            Buffer *b = BufferCreate(16, 1 << 30);
            LimitAddressSpace();
            BufferIncrement(b);
        },
        testing::ExitedWithCode(1), "memory allocation failed \\(realloc\\)   \n");
}

TEST(BufferFailure, NoMemoryWithAReturningActionGivesNull) {
#ifdef TEST_SUPPORT_SANITIZED
    GTEST_SKIP() << "the address sanitizer does not run under an address-space limit";
#endif
    EXPECT_EXIT(
        {
            LimitAddressSpace();
            ExceptRecorder recorder;
            Buffer *b = BufferCreate(1 << 30, 16);
            Buffer *small = BufferCreate(16, 1 << 30);
            const bool ok = b == nullptr && small != nullptr && BufferIncrement(small) == nullptr &&
                            small->size == 16 && recorder.reports().size() == 2 &&
                            recorder.reports()[0].messBegin == "memory allocation failed";
            exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
