/*
 * Tests of kavri-mem's text pieces: the JSON strings it writes, the UTF-8 check behind them, and
 * the typed form in which it shows stored sentences.
 */
#include <gtest/gtest.h>

#include <string>

#include "kavriMem.h"

namespace {

struct JsonCase {
    std::string text;
    std::string json;
    bool utf8 = true; /* the text is valid UTF-8 */
};

TEST(KavriMemJson, StringsPassUtf8AndEscapeTheRestReversibly) {
    const JsonCase cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
        {"\x01\t\n\x1f\x7f", "\"\\u0001\\u0009\\u000a\\u001f\x7f\""},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xAB"
         "b\xBB",
         "\"\\u00abb\\u00bb\"", false},                       // the single-byte guillemets
        {"\xC3", "\"\\u00c3\"", false},                       // a sequence cut short
        {"\xC0\xAF", "\"\\u00c0\\u00af\"", false},            // an overlong form
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\"", false}, // a surrogate
        {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"", false}, // past U+10FFFF
        {"\xE2\x82", "\"\\u00e2\\u0082\"", false},
    };
    for (const JsonCase &jsonCase : cases) {
        std::string out;
        KavriMemJsonString(out, jsonCase.text);
        EXPECT_EQ(out, jsonCase.json);
        EXPECT_EQ(KavriMemUtf8Valid(jsonCase.text), jsonCase.utf8) << jsonCase.json;
    }
}

TEST(KavriMemTyped, StoredFormsAreShownAsTheyWereTyped) {
    KavriSetTraces(0);
    Kavri *kavri = KavriCreate("");
    KavriMemOptions options;
    options.person = "Bob";
    for (const char *typed :
         {"Tom & Jerry <3 >", "Bob meets KAVRI", "say \"yes\" or \"no\"", "a lone \" quote",
          "&amp; as typed", "back\\\" slash", "\xC3\xA9t\xC3\xA9"}) {
        const std::string stored = KavriMemStored(kavri, options, typed);
        EXPECT_EQ(KavriMemTyped(kavri, options, stored), typed) << stored;
    }
    // The guillemets of a UTF-8 memory and those of a single-byte one.
    EXPECT_EQ(KavriMemTyped(kavri, options, "\xC2\xAByes\xC2\xBB \xE2\x82\xAB"),
              "\"yes\" \xE2\x82\xAB");
    EXPECT_EQ(KavriMemTyped(kavri, options, "\xAByes\xBB"), "\"yes\"");
    KavriKill(kavri);
    KavriSetTraces(1);
}

} // namespace
