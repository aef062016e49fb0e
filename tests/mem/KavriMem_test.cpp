/*
 * Tests of kavri-mem's text pieces: the JSON texts it writes, the UTF-8 check behind them, the
 * typed form in which it shows stored sentences, and the text of a memory written and read back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "TestSupport.h"
#include "kavriMem.h"

namespace {

struct JsonCase {
    std::string text;
    std::string json; /* the object {"text": ...} as written */
    bool utf8 = true; /* the text is valid UTF-8 */
};

TEST(KavriMemJson, TextsAreStandardStringsOrTheirBytesInBase64) {
    const JsonCase cases[] = {
        {"", R"({"text":""})"},
        {"plain", R"({"text":"plain"})"},
        {"say \"hi\" \\ now", R"({"text":"say \"hi\" \\ now"})"},
        {"\x01\t\n\x1f\x7f", "{\"text\":\"\\u0001\\t\\n\\u001f\x7f\"}"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "{\"text\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}"},
        {"\xAB"
         "b\xBB",
         R"({"text_bytes":"q2K7"})", false},                         // the single-byte guillemets
        {"\xC3", R"({"text_bytes":"ww=="})", false},                 // a sequence cut short
        {"\xC0\xAF", R"({"text_bytes":"wK8="})", false},             // an overlong form
        {"\xED\xA0\x80", R"({"text_bytes":"7aCA"})", false},         // a surrogate
        {"\xF4\x90\x80\x80", R"({"text_bytes":"9JCAgA=="})", false}, // past U+10FFFF
        {"caf\xE9", R"({"text_bytes":"Y2Fm6Q=="})", false},
    };
    for (const JsonCase &jsonCase : cases) {
        nlohmann::ordered_json object;
        KavriMemJsonText(object, "text", jsonCase.text);
        EXPECT_EQ(object.dump(), jsonCase.json);
        EXPECT_EQ(KavriMemUtf8Valid(jsonCase.text), jsonCase.utf8) << jsonCase.json;
    }
}

/* ==== The text of a memory, written and read back ========================================== */

class KavriMemText : public testing::Test {
  protected:
    void SetUp() override { KavriSetTraces(0); }
    void TearDown() override { KavriSetTraces(1); }

    /* The memory `text` imports to (null, with the reason in error_, when refused). */
    Kavri *Read(std::string text, bool tsv = false) {
        KavriMemOptions options;
        options.tsv = tsv;
        FILE *in = ReadStreamOver(text);
        Kavri *kavri = KavriMemReadText(in, options, "t", error_);
        fclose(in);
        return kavri;
    }
    /* What `kavri` exports. */
    static std::string Export(Kavri *kavri, bool tsv = false) {
        KavriMemOptions options;
        options.tsv = tsv;
        return PrintedOnStream([&](FILE *out) {
            EXPECT_TRUE(tsv ? KavriMemWriteTsv(kavri, options, out)
                            : KavriMemWriteJsonLines(kavri, options, out));
        });
    }
    std::string error_;
};

TEST_F(KavriMemText, BytesFieldsGiveBackEveryByteOfTheStoredForm) {
    Kavri *kavri = Read("{\"name_bytes\": \"S+k=\"}\n"
                        "{\"stored_bytes\": \"q2Fiuw==\", \"count\": 1, \"replies\": "
                        "[{\"stored_bytes\": \"6Q==\", \"count\": 0, \"ur\": \"007\"}]}\n");
    ASSERT_NE(kavri, nullptr) << error_;
    EXPECT_STREQ(kavri->name, "K\xE9");
    // Typing the lone byte gives it back: it is written as typed, in bytes too.
    const std::string exported = Export(kavri);
    EXPECT_EQ(exported, "{\"name_bytes\":\"S+k=\",\"person\":\"User\"}\n"
                        "{\"stored_bytes\":\"q2Fiuw==\",\"count\":1,\"replies\":"
                        "[{\"reply_bytes\":\"6Q==\",\"count\":0,\"ur\":\"007\"}]}\n");
    KavriRelease(kavri);
    // Base64 that does not stand for exactly one byte string is refused.
    for (const char *bad : {"q2Fiuw=", "q2Fiuw=a", "q2Fiu===", "q2Fiuxx=", "q2F!uw=="}) {
        EXPECT_EQ(Read("{\"name\": \"K\"}\n{\"stored_bytes\": \"" + std::string(bad) +
                       "\", \"count\": 1}\n"),
                  nullptr)
            << bad;
        EXPECT_EQ(error_, "t:2: \"stored_bytes\" is not base64") << bad;
    }
}

TEST_F(KavriMemText, BothFormsReadBackTheMemoryTheyWereWrittenFrom) {
    const std::string text = "{\"name\":\"K\",\"person\":\"Bob\"}\n"
                             "{\"sentence\":\"Bob & \\\"K\\\" <3\",\"count\":2,\"replies\":"
                             "[{\"reply\":\"caf\xC3\xA9\",\"count\":\" 12\"},"
                             "{\"stored\":\"a \\\\\\\" b\",\"count\":0,\"ur\":99}]}\n"
                             "{\"sentence\":\"\",\"count\":0}\n";
    Kavri *kavri = Read(text);
    ASSERT_NE(kavri, nullptr) << error_;
    for (const bool tsv : {false, true}) {
        const std::string exported = Export(kavri, tsv);
        Kavri *again = Read(exported, tsv);
        ASSERT_NE(again, nullptr) << error_ << "\n" << exported;
        EXPECT_EQ(Export(again, tsv), exported);
        EXPECT_EQ(Export(again), Export(kavri));
        KavriRelease(again);
    }
    KavriRelease(kavri);
}

TEST_F(KavriMemText, AReadErrorIsNotTheEndOfTheText) {
    // A directory opens as a stream and fails at the first read.
    FILE *in = fopen("/", "r");
    ASSERT_NE(in, nullptr);
    KavriMemOptions options;
    EXPECT_EQ(KavriMemReadText(in, options, "dir", error_), nullptr);
    fclose(in);
    EXPECT_EQ(error_, "dir:1: Is a directory");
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
