/*
 * Reliability of the kavri program, driven from outside: deep and huge memory files, huge input
 * lines and reply lists, malformed and unwritable memory files, SIGKILL in the middle of saves,
 * and a whole session under the leak checker. Each run starts the binary in a fresh directory
 * with standard input from a file and standard output and error captured in files; peak memory
 * comes from the rusage of that one child.
 *
 * Under AddressSanitizer (which also instruments the binary) the sizes are scaled down, and the
 * memory bound allows for the sanitizer's own shadow memory and quarantine.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KavriProcess.h"
#include "TestSupport.h"

namespace {

constexpr size_t EscapeSpacing = 64; /* one '<' every so many bytes of the huge line */

/* ==== Files ================================================================================= */

/* The last `count` bytes of a file (all of it when shorter): enough to see a closing report. */
std::string ReadTail(const std::string &path, size_t count) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return "";
    }
    const std::streamoff from = size > static_cast<std::streamoff>(count) ? size - count : 0;
    in.seekg(from);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* ==== Memory files ========================================================================== */

/* A memory file as the bot writes it: `count` sentences "s0000000"... in ascending order, each
 * counted once and, when `withReplies`, answered by the next one. */
std::string MemoryOfSentences(size_t count, bool withReplies) {
    std::string text = "<kavri><name>KAVRI</name><mem>";
    char sentence[160];
    for (size_t i = 0; i < count; i++) {
        if (withReplies) {
            snprintf(sentence, sizeof sentence,
                     "<sentence><value>s%07zu</value><occ>1</occ><replies><reply><value>s%07zu"
                     "</value><cooc>1</cooc></reply></replies></sentence>",
                     i, (i + 1) % count);
        } else {
            snprintf(sentence, sizeof sentence,
                     "<sentence><value>s%07zu</value><occ>1</occ></sentence>", i);
        }
        text += sentence;
    }
    return text + "</mem></kavri>\n";
}

/* ==== Running the binary ==================================================================== */

struct KavriRun : ChildEnd {
    std::string outPath; /* captured standard output */
    std::string errPath; /* captured standard error */
    std::string Out() const { return ReadWholeFile(outPath); }
    std::string Err() const { return ReadWholeFile(errPath); }
};

/* A run's arguments, environment and largest file it may write; Start fills in the rest. */
using KavriOptions = ChildSetup;

/* Options for a run in silent mode: no replies, so no reply lists traced. */
KavriOptions SilentMode() {
    KavriOptions options;
    options.args = {"-f", "x"};
    return options;
}

class KavriReliability : public KavriSystemTest {
  protected:
    void SetUp() override {
        KavriSystemTest::SetUp();
        inputPath = io + "/in";
    }

    /* Starts the binary in the work directory reading the input file; returns its pid. */
    pid_t Start(KavriOptions options) {
        options.binary = KAVRI_BINARY;
        options.work = work;
        options.inputFile = inputPath;
        options.outputPath = io + "/out";
        options.errorPath = io + "/err";
        if (options.fileSizeLimit != RLIM_INFINITY) {
            /* A write past the limit then fails with EFBIG instead of killing the process. */
            options.fileSizeHardLimit = options.fileSizeLimit;
            options.fileSizeSignal = SIG_IGN;
        }
        return StartChild(options);
    }

    KavriRun Wait(pid_t child) { return KavriRun{WaitChild(child), io + "/out", io + "/err"}; }

    KavriRun Kavri(const std::string &input, const KavriOptions &options = {}) {
        WriteWholeFile(inputPath, input);
        return Wait(Start(options));
    }

    /* Checks the peak memory of a run that read `inputBytes` bytes (input and memory file)
     * against 40 times that plus 64 MB, and shows the figure. */
    static void ExpectMemoryBound(const KavriRun &run, size_t inputBytes) {
        const long boundKb =
            static_cast<long>(inputBytes / 1024) * 40 + 64L * 1024 + KavriSanitizerAllowanceKb;
        EXPECT_LT(run.maxRssKb, boundKb);
        printf("peak memory %ld KB for %zu KB read (%.1f times)\n", run.maxRssKb, inputBytes / 1024,
               static_cast<double>(run.maxRssKb) * 1024 / inputBytes);
    }

    std::string inputPath;
};

/* ==== Depth ================================================================================= */

TEST_F(KavriReliability, MillionDeepMemoryFileLoadsAndSavesUnchanged) {
    /* One sentence whose reply holds, beside its value and count, a chain of a million nested
     * elements, which the memory keeps as written. */
    constexpr size_t depth = 1000000;
    std::string text = "<kavri><name>KAVRI</name><mem><sentence><value>x</value><occ>1</occ>"
                       "<replies><reply><value>y</value><cooc>1</cooc>";
    for (size_t i = 0; i < depth; i++) {
        text += "<reply>";
    }
    for (size_t i = 0; i < depth; i++) {
        text += "</reply>";
    }
    text += "</reply></replies></sentence></mem></kavri>\n";
    WriteWholeFile(memory, text);

    const KavriRun run = Kavri("@stat\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Out(), "User\t\tNumber of sentences: 1\nUser\t");
    EXPECT_TRUE(ReadWholeFile(memory) == text) << "the deep memory did not come back byte for byte";
    ExpectMemoryBound(run, text.size());
}

TEST_F(KavriReliability, MillionDeepRootFamilyIsRefused) {
    /* The root's name family nested a million times: refused at its first level, which the
     * loader would skip, without a walk through the other levels. */
    constexpr size_t depth = 1000000;
    std::string text;
    for (size_t i = 0; i < depth; i++) {
        text += i % 2 == 0 ? "<kavri>" : "<kavrix>";
    }
    for (size_t i = depth; i-- > 0;) {
        text += i % 2 == 0 ? "</kavri>" : "</kavrix>";
    }
    WriteWholeFile(memory, text + "\n");

    const KavriRun run = Kavri("");
    EXPECT_EQ(run.status, 1);
    const std::string refusal =
        "kavri: kavri.xml:1:8: <kavrix> in <kavri> is not part of a memory\n";
    const std::string err = run.Err();
    ASSERT_GE(err.size(), refusal.size());
    EXPECT_EQ(err.substr(err.size() - refusal.size()), refusal);
    EXPECT_TRUE(ReadWholeFile(memory) == text + "\n");
}

/* ==== Size ================================================================================== */

TEST_F(KavriReliability, HundredMegabyteLineIsLearnedSilently) {
    const size_t size = 100 * 1024 * 1024 / KavriSizeDivisor;
    std::string line(size, 'a');
    for (size_t i = 0; i + 1 < size; i += EscapeSpacing) {
        line[i] = '<'; /* escaped on the way in: the stored form grows */
    }
    const KavriRun run = Kavri(line + "\n", SilentMode());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadTail(run.errPath, 4096).find("***"), std::string::npos);
    const std::string saved = ReadWholeFile(memory);
    const std::string head = "<kavri><name>KAVRI</name><mem><sentence><value>&lt;a";
    EXPECT_EQ(saved.compare(0, head.size(), head), 0);
    const size_t escapes = (size - 1 + EscapeSpacing - 1) / EscapeSpacing;
    const std::string tail = "</value><occ>1</occ></sentence></mem></kavri>\n";
    EXPECT_EQ(saved.size(), head.size() - 5 + size + escapes * 3 + tail.size());
    EXPECT_EQ(saved.compare(saved.size() - tail.size(), tail.size(), tail), 0);
    ExpectMemoryBound(run, size);
}

TEST_F(KavriReliability, HundredMegabyteLineIsAnswered) {
    const size_t size = 100 * 1024 * 1024 / KavriSizeDivisor;
    const KavriRun run = Kavri(std::string(size, 'b') + "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Out(), "User\tKAVRI\tI have no reply to that. Please teach me.\nUser\t");
    const std::string saved = ReadWholeFile(memory);
    const std::string head = "<kavri><name>KAVRI</name><mem><sentence><value>b";
    const std::string tail = "b</value><occ>1</occ></sentence></mem></kavri>\n";
    EXPECT_EQ(saved.size(), head.size() + size - 2 + tail.size());
    EXPECT_EQ(saved.compare(0, head.size(), head), 0);
    EXPECT_EQ(saved.compare(saved.size() - tail.size(), tail.size(), tail), 0);
    ExpectMemoryBound(run, size);
}

TEST_F(KavriReliability, MillionSentencesLoadAndSaveUnchanged) {
    const size_t count = 1000000 / KavriSizeDivisor;
    const std::string text = MemoryOfSentences(count, false);
    WriteWholeFile(memory, text);
    const KavriRun run = Kavri("@stat\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Out(), "User\t\tNumber of sentences: " + std::to_string(count) + "\nUser\t");
    EXPECT_TRUE(ReadWholeFile(memory) == text) << "the saved memory differs from the loaded one";
    ExpectMemoryBound(run, text.size());
}

TEST_F(KavriReliability, HundredThousandRepliesAreDrawnFrom) {
    const size_t count = 100000 / KavriSizeDivisor;
    std::string text = "<kavri><name>KAVRI</name><mem><sentence><value>A</value><occ>1</occ>"
                       "<replies>";
    for (size_t i = 0; i < count; i++) {
        text += "<reply><value>r" + std::to_string(i) + "</value><cooc>1</cooc></reply>";
    }
    text += "</replies></sentence></mem></kavri>\n";
    WriteWholeFile(memory, text);

    const KavriRun run = Kavri("A\nthanks\n");
    EXPECT_EQ(run.status, 0);
    const std::string out = run.Out();
    const std::string prefix = "User\tKAVRI\tr";
    ASSERT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
    const size_t lineEnd = out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string reply = out.substr(prefix.size() - 1, lineEnd - prefix.size() + 1);
    EXPECT_LT(std::stoul(reply.substr(1)), count);

    /* Every reply was multiplied and carries its running total; "thanks" was learned. */
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<reply ur=\"" + std::to_string(count * 10) + "\"><value>r" +
                         std::to_string(count - 1) + "</value><cooc>10</cooc></reply>"),
              std::string::npos);
    EXPECT_NE(saved.find("<sentence><value>thanks</value><occ>1</occ></sentence>"),
              std::string::npos);
    ExpectMemoryBound(run, text.size());
}

/* One sentence followed, in silent mode, by `count` different sentences, then answered. */
std::string ManyRepliesInput(size_t count) {
    std::string input;
    for (size_t i = 0; i < count; i++) {
        input += "A\nreply " + std::to_string(i) + "\n";
    }
    return input + "@person User\nA\n";
}

TEST_F(KavriReliability, TenThousandLearnedRepliesAreDrawnFrom) {
    const size_t count = 10000 / KavriSizeDivisor;
    const KavriRun run = Kavri(ManyRepliesInput(count), SilentMode());
    EXPECT_EQ(run.status, 0);
    const std::string out = run.Out();
    EXPECT_NE(out.find("\tPerson: User --> User\nUser\tKAVRI\treply "), std::string::npos);
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<value>reply " + std::to_string(count - 1) + "</value><cooc>10</cooc>"),
              std::string::npos);
}

/* Learning a reply must not walk the whole list each time: along a plain walk, n different
 * replies would cost n * n / 2 comparisons (100,000 took about 340 s). */
TEST_F(KavriReliability, HundredThousandLearnedRepliesAreDrawnFrom) {
    const size_t count = 100000 / KavriSizeDivisor;
    const std::string input = ManyRepliesInput(count);
    const KavriRun run = Kavri(input, SilentMode());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.Out().find("User\tKAVRI\treply "), std::string::npos);
    // Each learned pair (14 bytes of input) keeps eleven tree nodes, about 1.9 KB, so the peak
    // (some 280 MB) is far past 40 times the input: it is shown, not bounded.
    printf("peak memory %ld KB for %zu KB read\n", run.maxRssKb, input.size() / 1024);
}

/* ==== Malformed and unwritable memory files ================================================= */

struct MalformedCase {
    const char *text;
    std::string report; /* the start of the report line */
};

TEST_F(KavriReliability, MalformedMemoryStopsAtStartAndStaysUntouched) {
    const auto refusal = [](const std::string &reason) { return "kavri: kavri.xml:" + reason; };
    const std::vector<MalformedCase> cases = {
        {"<kavri><name>K</name>", refusal("1:22: <kavri> is not closed")},
        {"<kavri><a></b></kavri>\n", refusal("1:8: <a> in <kavri> is not part of a memory")},
        {"<kavri b?></kavri>\n", refusal("1:8: <kavri> has an attribute b, which is not kept")},
        {"<kavri x=\"1", refusal("1:8: <kavri> has an attribute x, which is not kept")},
        {"</kavri>\n", refusal("1:1: an end tag outside the root element")},
        {"<!-x", refusal("1:1: \"<\" that begins no tag")},
        {"<!DOCTYPX k>", refusal("1:1: \"<\" that begins no tag")},
        {"<![CDATA[x]]>\n", refusal("1:1: a CDATA section, which kavri does not read")},
        {"<kavri", refusal("1:7: the file ends inside the tag <kavri>")},
        {"<kavri/x>", refusal("1:7: a broken tag <kavri>")},
        {"<kavri><kavri/></kavri>\n", refusal("1:8: <kavri> in <kavri> is not part of a memory")},
        {"<kavri b=1", refusal("1:8: <kavri> has an attribute b, which is not kept")},
        {"<kavri><name>K</name><mem></mem></kavri >\n",
         refusal("1:40: white space or text inside the end tag </kavri>")},
    };
    for (const MalformedCase &test : cases) {
        SCOPED_TRACE(test.text);
        WriteWholeFile(memory, test.text);
        const KavriRun run = Kavri("Hello\n@write\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.Out(), "");
        const std::string err = run.Err();
        const size_t at = err.find(test.report);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(at + test.report.size() + 1, err.size()) << "the report is not the last line";
        EXPECT_EQ(ReadWholeFile(memory), test.text);
        EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});
    }
}

/* A failed save names the file and the reason; the dialogue goes on, the run ends with 1. */
std::string SaveFailure(const char *reason) {
    return std::string("kavri: kavri.xml: ") + reason + "\n";
}

TEST_F(KavriReliability, MemoryThatIsADirectoryIsRefusedAtStart) {
    std::filesystem::create_directory(memory);
    WriteWholeFile(memory + "/inside", "kept");
    const KavriRun run = Kavri("Hello\n@write\n@stat\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.Out(), "");
    const std::string err = run.Err();
    const std::string refusal = "kavri: kavri.xml: Is a directory\n";
    ASSERT_GE(err.size(), refusal.size());
    EXPECT_EQ(err.substr(err.size() - refusal.size()), refusal);
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});
    EXPECT_EQ(DirectoryEntries(memory), std::vector<std::string>{"inside"});
    EXPECT_EQ(ReadWholeFile(memory + "/inside"), "kept");
}

TEST_F(KavriReliability, MemoryPathThroughAFileIsRefusedAtStart) {
    WriteWholeFile(work + "/plain", "not a directory\n");
    ASSERT_EQ(symlink("plain/kavri.xml", memory.c_str()), 0);
    const KavriRun run = Kavri("Hello\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.Out(), "");
    const std::string err = run.Err();
    const std::string refusal = "kavri: kavri.xml: Not a directory\n";
    ASSERT_GE(err.size(), refusal.size());
    EXPECT_EQ(err.substr(err.size() - refusal.size()), refusal);
    EXPECT_EQ(ReadWholeFile(work + "/plain"), "not a directory\n");
    EXPECT_EQ(DirectoryEntries(work), (std::vector<std::string>{"kavri.xml", "plain"}));
}

/* A directory the user may not write keeps the memory from ever being saved: the start is refused
 * with that reason, the memory untouched. Run as an unprivileged user (through setpriv when the
 * tests run as the superuser, whom the permission bits would let through). */
TEST_F(KavriReliability, ReadOnlyDirectoryIsRefusedWithTheReason) {
    const std::string worked = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");
    WriteWholeFile(memory, worked);
    ASSERT_EQ(chmod(memory.c_str(), 0644), 0);
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    ChildSetup asUser;
    const char *binary = KAVRI_BINARY;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "setpriv (util-linux) is missing";
        }
        asUser.args = {"--reuid=65534", "--regid=65534", "--clear-groups", KAVRI_BINARY};
        binary = "/usr/bin/setpriv";
    }
    WriteWholeFile(inputPath, "Hello\n@write\n");
    asUser.binary = binary;
    asUser.work = work;
    asUser.inputFile = inputPath;
    asUser.outputPath = io + "/out";
    asUser.errorPath = io + "/err";
    const KavriRun run = Wait(StartChild(asUser));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.Out(), "");
    EXPECT_EQ(run.Err(), "kavri: kavri.xml.lock: Permission denied; the directory must be "
                         "writable for kavri.xml to be saved\n");
    EXPECT_EQ(ReadWholeFile(memory), worked);
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});

    // A dry run of kavri-mem needs no lock file: it says what it would change.
    if (geteuid() == 0) {
        asUser.args.back() = KAVRI_MEM_BINARY;
    } else {
        asUser.binary = KAVRI_MEM_BINARY;
    }
    asUser.args.insert(asUser.args.end(), {"--dry-run", "forget", "Hello"});
    const KavriRun dryRun = Wait(StartChild(asUser));
    EXPECT_EQ(dryRun.status, 0) << dryRun.Err();
    EXPECT_EQ(dryRun.Out().rfind("would forget \"Hello\"", 0), 0u) << dryRun.Out();
    EXPECT_EQ(ReadWholeFile(memory), worked);
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});
}

TEST_F(KavriReliability, FullDiskKeepsThePreviousMemory) {
    /* The file-size limit stands for a full disk: the new memory cannot be written whole. */
    const std::string text = MemoryOfSentences(4000, true);
    WriteWholeFile(memory, text);
    KavriOptions options = SilentMode();
    options.fileSizeLimit = text.size() / 2;
    const KavriRun run = Kavri("one more\n@write\n@stat\n", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.Out(),
              "User\tUser\t\tKAVRI not saved.\nUser\t\tNumber of sentences: 4001\nUser\t");
    EXPECT_NE(run.Err().find(SaveFailure("File too large")), std::string::npos);
    EXPECT_TRUE(ReadWholeFile(memory) == text) << "the previous memory was changed";
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});
}

/* ==== Crash safety ========================================================================== */

TEST_F(KavriReliability, KillDuringSaveLeavesOldOrNewMemory) {
    const std::string before = MemoryOfSentences(12000 / KavriSizeDivisor, true); /* 1.5 MB */
    std::string input = "one more sentence\n";
    for (int i = 0; i < 6; i++) {
        input += "@write\n";
    }
    WriteWholeFile(inputPath, input);
    const KavriOptions options = SilentMode();

    /* A run to the end gives the new memory and the run time, and leaves no temporary file. */
    WriteWholeFile(memory, before);
    const auto started = std::chrono::steady_clock::now();
    const KavriRun whole = Wait(Start(options));
    const auto runTime = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.status, 0);
    const std::string after = ReadWholeFile(memory);
    ASSERT_NE(after, before);
    ASSERT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});

    std::mt19937 random(20261222);
    const long long runMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(runTime).count();
    std::uniform_int_distribution<long long> moment(0, runMicroseconds);
    int oldSeen = 0, newSeen = 0;
    for (int kill = 0; kill < 50; kill++) {
        WriteWholeFile(memory, before);
        const pid_t child = Start(options);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        Wait(child);
        const std::string now = ReadWholeFile(memory);
        ASSERT_TRUE(now == before || now == after)
            << "kill " << kill << " left a memory of " << now.size() << " bytes";
        (now == before ? oldSeen : newSeen)++;
    }
    /* A kill in the middle of a write leaves its temporary file (and the lock file), with the
     * save's mark; the next run removes them once it holds the lock. */
    const std::vector<std::string> left = DirectoryEntries(work);
    for (const std::string &name : left) {
        EXPECT_TRUE(name == "kavri.xml" || name == "kavri.xml.lock" ||
                    (name.rfind(".kavri.xml.tmp-", 0) == 0 && name.size() == 21))
            << name;
    }
    const size_t strayFiles = left.size() - 1;
    WriteWholeFile(memory, before);
    const KavriRun last = Wait(Start(options));
    EXPECT_EQ(last.status, 0);
    EXPECT_TRUE(ReadWholeFile(memory) == after);
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});
    RecordProperty("old", oldSeen);
    RecordProperty("new", newSeen);
    RecordProperty("temporaryFilesLeftByKills", static_cast<int>(strayFiles));
    printf("kills: %d left the old memory, %d the new one; %zu temporary files left behind\n",
           oldSeen, newSeen, strayFiles);
}

/* ==== Leaks ================================================================================= */

TEST_F(KavriReliability, WholeSessionLeaksNothing) {
    WriteWholeFile(memory, ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml"));
    const std::string session = "Hello\nHi\nHello\nhello there\n@stat\n@help\n@commands\n"
                                "@person Bob\nHow are you KAVRI?\n\"quoted\" <b> & x\n"
                                "ab\bc\n\n@file notes\nsilent\n@file\n@person\n@person Ann\n"
                                "@write\nHi\nHallo\n@unknown\n@Quit\n@quit\nnever read\n";
    const char *sanitizer = getenv("ASAN_OPTIONS");
    KavriOptions options;
    options.environment = {std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                           ":detect_leaks=1"};
    const KavriRun run = Kavri(session, options);
    EXPECT_EQ(run.status, 0);
    const std::string err = run.Err();
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_NE(ReadWholeFile(memory).find("<value>Hallo</value>"), std::string::npos);
}

} // namespace
