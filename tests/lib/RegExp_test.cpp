/*
 * Tests of the regular expression record: the first match and its offsets, a search that finds
 * nothing, the match shapes, bad patterns and null arguments.
 */
#include "RegExp.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

namespace {

struct RegExpDeleter {
    void operator()(RegExp *re) const { RegExpFree(re); }
};
using RegExpHolder = std::unique_ptr<RegExp, RegExpDeleter>;

std::string TakeString(char *text) {
    std::string copy = text == nullptr ? "<null>" : text;
    free(text);
    return copy;
}

TEST(RegExp, SearchesReportTheFirstMatch) {
    RegExpHolder re(RegExpCreate("b+"));
    ASSERT_NE(re, nullptr);
    const char *text = "abbbc";
    EXPECT_EQ(RegExpFind(re.get(), text), text + 1);
    EXPECT_EQ(RegExpAfter(re.get(), text), text + 4);
    RegExpLoc2 = nullptr;
    EXPECT_EQ(TakeString(RegExpExtract(re.get(), text)), "bbb");
    EXPECT_EQ(RegExpLoc2, text + 4);
    EXPECT_EQ(TakeString(RegExpBefore(re.get(), text)), "a");
    EXPECT_EQ(RegExpExec(re.get(), text), 1);
    EXPECT_EQ(RegExpLoc1, text + 1);
    EXPECT_EQ(RegExpLoc2, text + 4);
}

TEST(RegExp, NoMatchGivesNullAndClearsExecPositions) {
    RegExpHolder re(RegExpCreate("b+"));
    ASSERT_NE(re, nullptr);
    const char *text = "xyz";
    EXPECT_EQ(RegExpFind(re.get(), text), nullptr);
    EXPECT_EQ(RegExpAfter(re.get(), text), nullptr);
    EXPECT_EQ(RegExpBefore(re.get(), text), nullptr);
    const char *earlier = "earlier";
    RegExpLoc2 = earlier;
    EXPECT_EQ(RegExpExtract(re.get(), text), nullptr);
    EXPECT_EQ(RegExpLoc2, earlier);
    RegExpLoc1 = earlier;
    EXPECT_EQ(RegExpExec(re.get(), text), 0);
    EXPECT_EQ(RegExpLoc1, nullptr);
    EXPECT_EQ(RegExpLoc2, nullptr);
}

TEST(RegExp, MatchShapes) {
    struct Case {
        const char *pattern;
        const char *text;
        const char *before;
        const char *extract;
    };
    const Case cases[] = {
        {"^a", "abc", "", "a"},            // match at offset 0: empty text before, not null
        {"a|b", "ba", "", "b"},            // leftmost match wins
        {"x*", "abc", "", ""},             // empty match at the start
        {"c$", "abc\nc", "abc\n", "c"},    // '$' only at the end of the string
        {"b.c", "ab\ncd", "a", "b\nc"},    // a line feed is an ordinary character
        {"(ab|a)(bc)?", "abc", "", "abc"}, // longest overall match
        {"B", "abc", nullptr, nullptr},    // case-sensitive
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        RegExpHolder re(RegExpCreate(c.pattern));
        ASSERT_NE(re, nullptr);
        EXPECT_EQ(TakeString(RegExpBefore(re.get(), c.text)),
                  c.before == nullptr ? "<null>" : c.before);
        EXPECT_EQ(TakeString(RegExpExtract(re.get(), c.text)),
                  c.extract == nullptr ? "<null>" : c.extract);
    }
}

TEST(RegExp, BadPatternWritesTheCompilerMessage) {
    testing::internal::CaptureStderr();
    RegExp *re = RegExpCreate("(");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(re, nullptr);
    EXPECT_EQ(written.back(), '\n');
    // The line is the compiler's own text, a colon, a blank and a system error text.
    regex_t preg;
    const int status = regcomp(&preg, "(", REG_EXTENDED);
    ASSERT_NE(status, 0);
    char expected[256];
    regerror(status, &preg, expected, sizeof expected);
    EXPECT_EQ(written.rfind(std::string(expected) + ": ", 0), 0U) << written;
}

TEST(RegExp, FreeOfNullWritesAMessage) {
    testing::internal::CaptureStderr();
    RegExpFree(nullptr);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.rfind("No regular expression given to free!: ", 0), 0U);
}

TEST(RegExp, NullArgumentsFindNothing) {
    RegExpHolder re(RegExpCreate("a"));
    EXPECT_EQ(RegExpFind(nullptr, "a"), nullptr);
    EXPECT_EQ(RegExpFind(re.get(), nullptr), nullptr);
    EXPECT_EQ(RegExpExec(re.get(), nullptr), 0);
}

} // namespace
