/*
 * Tests of kavri-serve's command line: every option read into its field, and each usage error
 * refused with status 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavriServe.h"

namespace {

// Lists of words are made into an argv and parsed, and the tests look at the result and the
// fields: -1 means the options were read, KavriServeUsage that they were refused. The argv points
// into this function's own copy of the words, so the pointers are taken only after the program
// name is inserted, which may move the strings. The closing null is not counted in argc, as in
// main. The copy ends with the call, so no field of the options may point into it.
int Parse(std::vector<std::string> words, KavriServeOptions *options) {
    words.insert(words.begin(), "kavri-serve");
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return KavriServeParseOptions(static_cast<int>(words.size()), argv.data(), options);
}

TEST(KavriServeOptions, EveryOptionIsRead) {
    KavriServeOptions options;
    ASSERT_EQ(Parse({"--listen",
                     "0.0.0.0:0",
                     "-m",
                     "m.xml",
                     "--token-file",
                     "t",
                     "--public",
                     "--checkpoint-seconds",
                     "5",
                     "--max-text",
                     "100",
                     "--max-conversations",
                     "3",
                     "--idle-seconds",
                     "9",
                     "--queue",
                     "2",
                     "--seed",
                     "42",
                     "-q"},
                    &options),
              -1);
    EXPECT_EQ(options.host, "0.0.0.0");
    // Port 0 is accepted, unlike a zero for --queue or --max-text.
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.memory, "m.xml");
    EXPECT_EQ(options.tokenFile, "t");
    EXPECT_TRUE(options.isPublic);
    EXPECT_EQ(options.checkpointSeconds, 5);
    EXPECT_EQ(options.maxText, 100);
    EXPECT_EQ(options.maxConversations, 3);
    EXPECT_EQ(options.idleSeconds, 9);
    EXPECT_EQ(options.queue, 2);
    // Asserted before the dereference below, since seed is unset unless given.
    ASSERT_TRUE(options.seed);
    EXPECT_EQ(*options.seed, 42u);
    EXPECT_TRUE(options.quiet);

    KavriServeOptions defaults;
    // The brackets set an IPv6 address apart from its port and are dropped from host; the bare
    // "::1:80" is refused in the next test.
    ASSERT_EQ(Parse({"--memory", "n.xml", "--listen", "[::1]:8081"}, &defaults), -1);
    EXPECT_EQ(defaults.memory, "n.xml");
    EXPECT_EQ(defaults.host, "::1");
    EXPECT_EQ(defaults.port, 8081);
    EXPECT_EQ(defaults.maxText, 65536);
    EXPECT_EQ(defaults.maxConversations, 100000);
    EXPECT_EQ(defaults.idleSeconds, 3600);
    EXPECT_EQ(defaults.checkpointSeconds, 300);
    EXPECT_EQ(defaults.queue, 4096);
    EXPECT_FALSE(defaults.seed);
}

TEST(KavriServeOptions, UsageErrorsAreRefused) {
    // Some values lie just past a bound: 65536 is one above the highest port, and 9999999999 does
    // not fit in 32 bits.
    const std::vector<std::vector<std::string>> refused = {
        {"--listen", "8080"},
        {"--listen", "host:"},
        {"--listen", "h:65536"},
        {"--listen", "::1:80"},
        {"--listen", ":80"},
        {"--max-text", "0"},
        {"--max-text", "-1"},
        {"--idle-seconds", "1.5"},
        {"--seed", "x"},
        {"--queue", "0"},
        {"--checkpoint-seconds", ""},
        {"--max-conversations", "9999999999"},
        {"--bogus"},
        {"-m"},
        {"operand"},
    };
    // Capturing spans the whole loop, so err gathers the messages of all the cases, and two are
    // then looked up in it.
    testing::internal::CaptureStderr();
    for (const auto &words : refused) {
        KavriServeOptions options;
        EXPECT_EQ(Parse(words, &options), KavriServeUsage) << words[0];
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kavri-serve: --listen: not HOST:PORT: 8080\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kavri-serve: unknown option: --bogus\n"), std::string::npos) << err;
}

} // namespace
