/*
 * Black-box tests of long pasted lines: a line of any length is learned and answered, with memory
 * in proportion to it; lines beyond the similarity scan's bound (64 KiB) lend and borrow nothing;
 * and a stop signal ends the run within seconds whatever the bot is computing, the memory saved.
 * The waits are liveness bounds on a promise, never measures of speed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KavriProcess.h"
#include "TestSupport.h"

namespace {

/* Seconds a stop signal may take to end a run, its save included: generous for a loaded machine
 * and a sanitized build, and far below what the computations below take when not stopped. */
constexpr int StopBoundSeconds = 10;

/* Words over a few letters, `bytes` long: nothing in it is escaped or a name. */
std::string LongText(size_t bytes, unsigned seed) {
    std::string text;
    text.reserve(bytes);
    unsigned state = seed;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        text += "abcdefgh "[(state >> 16) % 9];
    }
    return text;
}

/* `text` with every 97th byte changed: similar to it, identical to nothing. */
std::string NearCopy(std::string text) {
    for (size_t i = 50; i < text.size(); i += 97) {
        text[i] = text[i] == 'x' ? 'y' : 'x';
    }
    return text;
}

class KavriLongLines : public KavriSystemTest {};

struct NearCopyCase {
    size_t bytes;
    bool lent; /* the second line borrows the first one's reply */
};

class KavriLongNearCopies : public KavriLongLines,
                            public testing::WithParamInterface<NearCopyCase> {};

// Two near-copies pasted one after the other: the second is answered with what the first was
// taught (the copy itself) while both are within the bound, from its own list alone beyond it.
TEST_P(KavriLongNearCopies, AreAnswered) {
    const NearCopyCase &c = GetParam();
    const std::string text = LongText(c.bytes, 7);
    const std::string copy = NearCopy(text);
    const Finished run = Run({.args = {"-q"}}, text + "\n" + copy + "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == "User\tKAVRI\t" + NoReply + "\nUser\tKAVRI\t" +
                               (c.lent ? copy : NoReply) + "\nUser\t")
        << c.bytes;
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<value>" + text + "</value><occ>1</occ><replies><reply><value>" + copy +
                         "</value>"),
              std::string::npos)
        << c.bytes;
}

INSTANTIATE_TEST_SUITE_P(Lengths, KavriLongNearCopies,
                         testing::Values(NearCopyCase{1000, true}, NearCopyCase{30000, true},
                                         NearCopyCase{65536, true}, NearCopyCase{65537, false},
                                         NearCopyCase{150000, false}));

// A line of 100 MB through a pipe, answered, then a short one: learned like any other, saved
// byte for byte, with a peak memory of a few times the line (about 6 today: the line read, the
// entry, the stored form kept twice and the answer's lookup).
TEST_F(KavriLongLines, AHundredMegabyteLineThroughAPipeIsLearned) {
    const size_t size = 100 * 1024 * 1024 / KavriSizeDivisor;
    const std::string line = LongText(size, 11);
    KavriProcess kavri(work, io, {.args = {"-q"}});
    ASSERT_TRUE(kavri.Started());
    kavri.Write(line + "\nthanks\n");
    EXPECT_EQ(kavri.Wait(), 0);
    const std::string expected = "<kavri><name>KAVRI</name><mem><sentence><value>" + line +
                                 "</value><occ>1</occ><replies><reply><value>thanks</value>"
                                 "<cooc>1</cooc></reply></replies></sentence><sentence><value>"
                                 "thanks</value><occ>1</occ></sentence></mem></kavri>\n";
    const std::string saved = ReadWholeFile(memory);
    EXPECT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
    const long boundKb =
        static_cast<long>(size / 1024) * 8 + 64L * 1024 + KavriSanitizerAllowanceKb;
    EXPECT_LT(kavri.PeakMemoryKb(), boundKb);
    printf("peak memory %ld KB for a line of %zu KB (%.1f times)\n", kavri.PeakMemoryKb(),
           size / 1024, static_cast<double>(kavri.PeakMemoryKb()) * 1024 / size);
}

// A 5 MB line pasted twice, a stop signal right after the second: the run ends with the
// signal's status and the memory holds the line.
TEST_F(KavriLongLines, AFiveMegabyteLinePastedTwiceEndsOnAStopSignal) {
    const std::string line = LongText(5 * 1024 * 1024, 13);
    for (const int signo : {SIGTERM, SIGINT}) {
        remove(memory.c_str());
        KavriProcess kavri(work, io, {.args = {"-q"}});
        ASSERT_TRUE(kavri.Started());
        kavri.Write(line + "\n");
        kavri.Write(line + "\n");
        kavri.Signal(signo);
        ASSERT_TRUE(kavri.EndsWithin(StopBoundSeconds)) << signo;
        EXPECT_EQ(kavri.Wait(), 128 + signo) << signo;
        const std::string saved = ReadWholeFile(memory);
        EXPECT_NE(saved.find("<sentence><value>" + line + "</value><occ>"), std::string::npos)
            << signo;
        EXPECT_TRUE(EndsWith(saved, "</mem></kavri>\n")) << signo;
        EXPECT_TRUE(KavriTemporaryFiles(work).empty()) << signo;
    }
}

/* A memory of `count` sentences of about 60 KB, each with one reply: a scan of minutes for an
 * entry of that length on one thread. */
std::string MemoryOfLongSentences(int count) {
    std::string file = "<kavri><name>KAVRI</name><mem>";
    for (int i = 0; i < count; ++i) {
        file += "<sentence><value>" + LongText(60000, 100 + static_cast<unsigned>(i)) +
                "</value><occ>1</occ><replies><reply><value>reply " + std::to_string(i) +
                "</value><cooc>1</cooc></reply></replies></sentence>";
    }
    return file + "</mem></kavri>\n";
}

// A stop signal in the middle of an answer's similarity scan ends it: each of the 250
// comparisons takes a tenth of a second or more, and the run still ends within the bound.
TEST_F(KavriLongLines, AStopSignalEndsTheScanOfAnAnswer) {
    const std::string large = MemoryOfLongSentences(250);
    const std::string entry = LongText(60000, 99);
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        WriteWholeFile(memory, large);
        KavriProcess kavri(work, io, {.environment = {"KAVRI_THREADS=1"}});
        ASSERT_TRUE(kavri.Started());
        kavri.Write(entry + "\n");
        ASSERT_TRUE(kavri.WaitForError("KavriAddEntry() ENDS")) << signo; // the scan begins
        kavri.Signal(signo);
        ASSERT_TRUE(kavri.EndsWithin(StopBoundSeconds)) << signo;
        EXPECT_EQ(kavri.Wait(), 128 + signo) << signo;
        const std::string saved = ReadWholeFile(memory);
        EXPECT_GT(saved.size(), large.size()) << signo;
        EXPECT_NE(saved.find("<sentence><value>" + entry + "</value><occ>1</occ>"),
                  std::string::npos)
            << signo;
        EXPECT_TRUE(EndsWith(saved, "</mem></kavri>\n")) << signo;
        EXPECT_TRUE(KavriTemporaryFiles(work).empty()) << signo;
    }
}

} // namespace
