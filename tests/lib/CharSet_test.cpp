/*
 * CharSet_test.cpp: decoding of backslash escapes.
 */
#include "CharSet.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

/* Decodes `input` given as raw bytes in a block of exactly its size (so the address sanitizer
 * catches any read past the terminator) and returns the written bytes up to the terminator that
 * CharSetCtoA put at the end of the output, NUL bytes from "\400"-like escapes included. */
std::string Decode(const std::string &input) {
    std::vector<char> in(input.begin(), input.end());
    in.push_back('\0');
    std::vector<char> out(in.size() + 8, 'X');
    EXPECT_EQ(CharSetCtoA(in.data(), out.data()), out.data());
    // The output ends at the last NUL before the untouched 'X' filler.
    size_t end = in.size();
    while (end > 0 && out[end - 1] == 'X') {
        end--;
    }
    EXPECT_GT(end, 0u);
    EXPECT_EQ(out[end - 1], '\0');
    return std::string(out.data(), end - 1);
}

} // namespace

TEST(CharSetCtoA, DecodesEscapes) {
    const struct {
        const char *input; // as the bytes stand in the text: each backslash is one byte
        std::string expected;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a\\tb", "a\tb"},
        {"line\\n", "line\n"},
        {"\\b\\f\\n\\r\\t\\v", "\b\f\n\r\t\v"},
        {"\\101\\102", "AB"},
        {"\\777", "\xff"},
        {"\\900", "@"},
        {"\\1ab", std::string(1, static_cast<char>(64 + 8 * ('a' & 7) + ('b' & 7)))},
        {"a\\400b", std::string("a\0b", 3)},
        {"\\\\", "\\"},
        {"\\\"", "\""},
        {"\\a", "a"},
        {"\\x41", "x41"},
        {"\xab\\\xbb", "\xab\xbb"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Decode(c.input), c.expected) << c.input;
    }
}

TEST(CharSetCtoA, IncompleteEscapesAtTheEndConvertWhatIsThere) {
    const struct {
        const char *input;
        std::string expected;
    } cases[] = {
        {"ab\\", "ab\\"}, {"\\", "\\"}, {"x\\1", "x\x01"}, {"\\12", "\x0a"}, {"\\9", "\x01"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Decode(c.input), c.expected) << c.input;
    }
}

TEST(CharSetCtoA, OutputNeverOutgrowsTheInput) {
    const char *inputs[] = {"\\101\\1", "\\\\\\", "\\n\\n\\n", "abc"};
    for (const char *input : inputs) {
        const size_t room = strlen(input) + 1;
        char *out = static_cast<char *>(malloc(room));
        CharSetCtoA(input, out);
        EXPECT_LT(strlen(out), room);
        free(out);
    }
}
