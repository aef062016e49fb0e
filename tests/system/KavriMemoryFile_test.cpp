/*
 * Black-box tests of the kavri program's memory file at start: a damaged memory stops the run
 * with one positioned line (status 1, nothing on standard output, the file untouched), a FIFO or
 * a huge sparse file is refused without blocking or running out of memory, a second run on the
 * same memory is kept out while the first goes on (also when reached through a link), a lock file
 * that is a link or a hard link is refused with nothing truncated, the temporary files of killed
 * saves are removed and nothing else is (nothing at all by a dry run of kavri-mem), empty
 * sentences come back byte for byte, and every memory written from UTF-8 input is XML that
 * xmllint accepts. kavri-mem, which writes the same memories, holds to the same: a line too long
 * for memory, a file-size limit or a stop signal leaves the memory as it was and nothing beside
 * it, and a standard stream that is closed or full is reported.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "SeltoKernel.h"
#include "KavriProcess.h"
#include "TestSupport.h"

namespace {

struct KavriRun : ProgramRun {
    /* The last line of standard error, without its line end. */
    std::string LastErrLine() const {
        const size_t end = err.size() > 0 && err.back() == '\n' ? err.size() - 1 : err.size();
        const size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
        return err.substr(start == std::string::npos ? 0 : start + 1,
                          end - (start == std::string::npos ? 0 : start + 1));
    }
};

class KavriMemoryFile : public KavriSystemTest {
  protected:
    /* Starts the binary in the work directory, standard input from `inPath`; its pid. A
     * non-zero `addressLimit` caps the child's address space. */
    pid_t Start(const std::string &inPath, const std::string &tag, rlim_t addressLimit = 0) {
        return StartChild({.binary = KAVRI_BINARY,
                           .work = work,
                           .inputFile = inPath,
                           .addressLimit = addressLimit != 0 ? addressLimit : RLIM_INFINITY,
                           .outputPath = io + "/out" + tag,
                           .errorPath = io + "/err" + tag});
    }
    /* Waits for the child, killing it after `seconds`. */
    KavriRun Wait(pid_t child, const std::string &tag, int seconds = 60) {
        const ChildEnd end = WaitChild(child, seconds);
        if (end.timedOut) {
            ADD_FAILURE() << "kavri did not end within " << seconds << " s";
        }
        KavriRun run;
        run.status = end.status;
        run.out = ReadWholeFile(io + "/out" + tag);
        run.err = ReadWholeFile(io + "/err" + tag);
        return run;
    }
    KavriRun Kavri(const std::string &input, rlim_t addressLimit = 0) {
        WriteWholeFile(io + "/in", input);
        return Wait(Start(io + "/in", "", addressLimit), "");
    }
    /* Starts kavri with tag "1" reading from a FIFO whose write end goes to *writer, and waits
     * until it holds the lock `lockFile`; its pid, or -1. */
    pid_t StartHolder(const std::string &lockFile, int *writer) {
        const std::string feed = io + "/feed";
        if (mkfifo(feed.c_str(), 0600) != 0) {
            return -1;
        }
        const pid_t holder = Start(feed, "1");
        *writer = open(feed.c_str(), O_WRONLY);
        const std::string identity = std::to_string(holder) + " kavri\n";
        for (int i = 0; i < 2000 && ReadWholeFile(lockFile) != identity; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return *writer >= 0 && ReadWholeFile(lockFile) == identity ? holder : -1;
    }
    std::vector<std::string> Entries() const { return DirectoryEntries(work); }
    /* Checks a refused start: status 1, no output, `line` last on standard error, the memory
     * file as it was and nothing else left beside it. */
    void ExpectRefused(const KavriRun &run, const std::string &line,
                       const std::vector<std::string> &entries = {"kavri.xml"}) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.LastErrLine(), line) << run.err;
        EXPECT_EQ(Entries(), entries);
    }
};

/* ==== Damaged memories ====================================================================== */

struct DamagedCase {
    std::string text;
    std::string line; /* the last line of standard error */
};

TEST_F(KavriMemoryFile, DamagedMemoryStopsTheStart) {
    const std::string indented = "<kavri>\n"
                                 "  <name>KAVRI</name>\n"
                                 "  <mem>\n"
                                 "    <sentence><value>Hello</value><occ>2</occ></sentence>\n"
                                 "</kavri>\n";
    const DamagedCase cases[] = {
        {indented, "kavri: kavri.xml:5:1: <mem> is not closed"},
        {"<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>two</occ>"
         "</sentence></mem></kavri>\n",
         "kavri: kavri.xml:1:66: <occ> holds \"two\", not a number"},
        {"Remember to buy milk.\n", "kavri: kavri.xml:1:1: text before the root element"},
        {"<kavri><name>KAVRI</name><mem><sentence><value>Hi</value><occ>1</occ><replies>"
         "<reply ur='5'><value>Ho</value><cooc>5</cooc></reply></replies></sentence></mem>"
         "</kavri>\n",
         "kavri: kavri.xml:1:89: the value of ur is not in double quotes"},
        {"<kavri><name>KAVRI</name><mem></mem></kavri>\n<kavri/>\n",
         "kavri: kavri.xml:2:1: a second root element"},
    };
    for (const DamagedCase &test : cases) {
        SCOPED_TRACE(test.text);
        WriteWholeFile(memory, test.text);
        const KavriRun run = Kavri("Hello\n@write\n");
        ExpectRefused(run, test.line);
        EXPECT_EQ(ReadWholeFile(memory), test.text);
    }
}

TEST_F(KavriMemoryFile, FifoIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(memory.c_str(), 0600), 0);
    const KavriRun run = Kavri("Hello\n");
    ExpectRefused(run, "kavri: kavri.xml: not a regular file");
}

TEST_F(KavriMemoryFile, SparseTwoGigabyteFileIsRefusedByName) {
    constexpr off_t size = off_t{2} << 30;
    WriteWholeFile(memory, "");
    ASSERT_EQ(truncate(memory.c_str(), size), 0);
    // Refused before it is read where the machine has less than the load would need, else at
    // its first byte, after one piece of it is read.
    const KavriRun run = Kavri("Hello\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string line = run.LastErrLine();
    EXPECT_TRUE(line == "kavri: kavri.xml: file too large for memory (2.0 GB)" ||
                line == "kavri: kavri.xml:1:1: a NUL byte")
        << run.err;
    EXPECT_EQ(run.err.find("allocation"), std::string::npos) << run.err;
    struct stat status;
    ASSERT_EQ(stat(memory.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, size);
    EXPECT_EQ(Entries(), std::vector<std::string>{"kavri.xml"});

    if (!SeltoAddressSanitized) { // the sanitizers need more address space than the limit leaves
        const KavriRun limited = Kavri("Hello\n", rlim_t{1} << 30);
        ExpectRefused(limited, "kavri: kavri.xml: file too large for memory (2.0 GB)");
    }
}

/* ==== One session per memory ================================================================ */

TEST_F(KavriMemoryFile, SecondRunIsKeptOutWhileTheFirstGoesOn) {
    // The first run reads its input from a FIFO kept open here, so that it waits in the
    // dialogue holding the lock.
    int writer = -1;
    const pid_t first = StartHolder(memory + ".lock", &writer);
    ASSERT_GT(first, 0);
    const std::string greeting = "Hello\nHi\n";
    ASSERT_EQ(write(writer, greeting.data(), greeting.size()),
              static_cast<ssize_t>(greeting.size()));

    const KavriRun second = Kavri("Bye\n@write\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "kavri: kavri.xml is in use by another kavri (process " +
                              std::to_string(first) + ")\n");

    const std::string rest = "Hello\n@quit\n";
    ASSERT_EQ(write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(writer);
    const KavriRun run = Wait(first, "1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(memory), ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"kavri.xml"});
}

/* Names a person gives copies of the memory, which look like the temporary names of earlier
 * versions: no start of kavri, nor of kavri-mem, ever removes them. */
const std::vector<std::string> LookAlikes = {
    "kavri.xml.260104", "kavri.xml.bak001", "kavri.xml.v2copy", "kavri.xml.orig00",
    "kavri.xml.Old001", "kavri.xml.old001", "kavri.xml.2024v1", "kavri.xml.bak"};

TEST_F(KavriMemoryFile, TemporaryFilesOfKilledSavesAreRemoved) {
    WriteWholeFile(memory, ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml"));
    WriteWholeFile(work + "/.kavri.xml.tmp-Xy12Zw", "");
    WriteWholeFile(work + "/.kavri.xml.tmp-0aB9cD", "<kavri><name>KAVRI</name><mem><sen");
    for (const std::string &name : LookAlikes) {
        WriteWholeFile(work + "/" + name, "a copy kept by hand");
    }
    std::vector<std::string> kept = LookAlikes;
    kept.push_back("kavri.xml");
    std::sort(kept.begin(), kept.end());
    // The lock file a killed run left.
    WriteWholeFile(memory + ".lock", "4242 kavri\n");

    // A dry run writes and deletes nothing, neither the temporary files nor the lock file, and
    // makes nothing for a moment either: the directory itself is left as it was.
    const std::vector<std::string> before = DirectoryState(work);
    for (const std::vector<std::string> &dryRun :
         {std::vector<std::string>{"--dry-run", "forget", "Hello"},
          {"--dry-run", "compact"},
          {"--dry-run", "learn", "-"},
          {"--dry-run", "merge", "kavri.xml", "-o", "kavri.xml"}}) {
        const ProgramRun mem = RunProgram(KAVRI_MEM_BINARY, dryRun, "Hi\n", work, io);
        EXPECT_EQ(mem.status, 0) << dryRun[1] << ": " << mem.err;
        EXPECT_EQ(DirectoryState(work), before) << dryRun[1];
    }
    EXPECT_EQ(ReadWholeFile(memory + ".lock"), "4242 kavri\n");
    const KavriRun run = Kavri("@stat\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\t\tNumber of sentences: 2\nUser\t");
    EXPECT_EQ(Entries(), kept);
    for (const std::string &name : LookAlikes) {
        EXPECT_EQ(ReadWholeFile(work + "/" + name), "a copy kept by hand") << name;
    }

    WriteWholeFile(work + "/.kavri.xml.tmp-Xy12Zw", "");
    const ProgramRun forget = RunProgram(KAVRI_MEM_BINARY, {"forget", "Hello"}, "", work, io);
    EXPECT_EQ(forget.status, 0) << forget.err;
    EXPECT_EQ(Entries(), kept);
}

/* ==== Lock files that are not the lock's ==================================================== */

struct PlantedLockCase {
    const char *what;
    const char *command; /* ln's arguments, run in the work directory */
    std::string refusal; /* after "kavri: " or "kavri-mem: " */
};

/* A planted name is refused untouched: the memory keeps everything learned, the file a link
 * names keeps its bytes, and the link stays. */
TEST_F(KavriMemoryFile, LockFilesThatAreLinksAreRefusedAndNothingIsTruncated) {
    const std::string worked = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");
    const PlantedLockCase cases[] = {
        {"link to the memory", "ln -s kavri.xml kavri.xml.lock",
         "kavri.xml.lock: is a symbolic link, not a lock file"},
        {"hard link to the memory", "ln kavri.xml kavri.xml.lock",
         "kavri.xml.lock: has other hard links, not a lock file"},
        {"link to another file", "ln -s victim.txt kavri.xml.lock",
         "kavri.xml.lock: is a symbolic link, not a lock file"},
    };
    for (const PlantedLockCase &test : cases) {
        SCOPED_TRACE(test.what);
        WriteWholeFile(memory, worked);
        WriteWholeFile(work + "/victim.txt", "a file of somebody's\n");
        const std::string command = "cd '" + work + "' && " + test.command;
        ASSERT_EQ(system(command.c_str()), 0);
        ExpectRefused(Kavri("Hello\n@write\n"), "kavri: " + test.refusal,
                      {"kavri.xml", "kavri.xml.lock", "victim.txt"});
        // A dry run is refused as the run it stands for.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"forget", "Hello"}, {"--dry-run", "forget", "Hello"}}) {
            const ProgramRun mem = RunProgram(KAVRI_MEM_BINARY, args, "", work, io);
            EXPECT_EQ(mem.status, 1) << args[0];
            EXPECT_EQ(mem.err, "kavri-mem: " + test.refusal + "\n") << args[0];
        }
        EXPECT_EQ(ReadWholeFile(memory), worked);
        EXPECT_EQ(ReadWholeFile(work + "/victim.txt"), "a file of somebody's\n");
        ASSERT_EQ(unlink((memory + ".lock").c_str()), 0);
    }
}

/* ==== One memory, whatever name it is reached by ============================================ */

/* kavri through a link and kavri-mem by the real path are kept apart by one lock beside the real
 * file, and kavri's save replaces the real file, the link left a link. */
TEST_F(KavriMemoryFile, AMemoryThroughALinkSharesTheLockOfItsRealPath) {
    ASSERT_EQ(mkdir((work + "/real").c_str(), 0700), 0);
    const std::string real = work + "/real/kavri.xml";
    WriteWholeFile(real, "<kavri><name>KAVRI</name><mem><sentence><value>spam</value><occ>1</occ>"
                         "</sentence></mem></kavri>\n");
    ASSERT_EQ(symlink("real/kavri.xml", memory.c_str()), 0);
    int writer = -1;
    const pid_t first = StartHolder(real + ".lock", &writer);
    ASSERT_GT(first, 0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"kavri.xml", "real"}));

    const ProgramRun mem =
        RunProgram(KAVRI_MEM_BINARY, {"-m", "real/kavri.xml", "forget", "spam"}, "", work, io);
    EXPECT_EQ(mem.status, 1);
    EXPECT_EQ(mem.out, "");
    EXPECT_EQ(mem.err, "kavri-mem: real/kavri.xml is in use by kavri (process " +
                           std::to_string(first) + ")\n");

    const std::string lines = "Hello\nHi\n@quit\n";
    ASSERT_EQ(write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(writer);
    const KavriRun run = Wait(first, "1");
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat status;
    ASSERT_EQ(lstat(memory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    const std::string saved = ReadWholeFile(real);
    EXPECT_NE(saved.find("<value>spam</value>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<value>Hello</value>"), std::string::npos) << saved;
    EXPECT_EQ(DirectoryEntries(work + "/real"), std::vector<std::string>{"kavri.xml"});

    // Once kavri is done, the forget goes through, and a start through the link sees it.
    const ProgramRun after =
        RunProgram(KAVRI_MEM_BINARY, {"-m", "real/kavri.xml", "forget", "spam"}, "", work, io);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(Kavri("@quit\n").status, 0);
    EXPECT_EQ(ReadWholeFile(real).find("<value>spam</value>"), std::string::npos);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"kavri.xml", "real"}));
    EXPECT_EQ(DirectoryEntries(work + "/real"), std::vector<std::string>{"kavri.xml"});
}

/* ==== What is written loads back, and other tools read it =================================== */

TEST_F(KavriMemoryFile, EmptySentencesAndRepliesRoundTrip) {
    const KavriRun learn = Kavri("Hi\n\nHi\n\n\nHo\n");
    ASSERT_EQ(learn.status, 0);
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<sentence><value></value><occ>3</occ>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"><value></value><cooc>"), std::string::npos) << saved;
    const KavriRun again = Kavri("@quit\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(ReadWholeFile(memory), saved);
}

/* Exit status of xmllint --noout on `path`, installing libxml2-utils first when missing. */
int XmlLint(const std::string &path) {
    if (system("command -v xmllint >/dev/null 2>&1") != 0) {
        printf("xmllint is missing: installing libxml2-utils\n");
        if (system("apt-get install -y libxml2-utils >/dev/null 2>&1") != 0) {
            return -1;
        }
    }
    const std::string command = "xmllint --noout '" + path + "'";
    return system(command.c_str());
}

TEST_F(KavriMemoryFile, MemoriesWrittenFromUtf8InputAreWellFormedXml) {
    const std::string lessons =
        "Hello \"friend\" & <you>\n"
        "Tabs\tstay\there \"quoted\" and \"one lone\n"
        "Escape \x1b[A arrows, bell \a, carriage return \r\n"
        "Caf\xC3\xA9 \xC2\xAB d\xC3\xA9j\xC3\xA0 \xC2\xBB \xE2\x82\xAC 5 > 3 < 4\n"
        "KAVRI says \"hi\" to User\n"
        "\n"
        "Hello \"friend\" & <you>\n";
    std::string input = lessons;
    for (int round = 0; round < 20; ++round) {
        input += "line " + std::to_string(round) + " with \"quotes\" & amp;\x07\n";
    }
    const KavriRun run = Kavri(input + lessons + "@write\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("\xC2\xAB"
                         "friend"
                         "\xC2\xBB"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find('\x1b'), std::string::npos);
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    EXPECT_EQ(XmlLint(memory), 0) << saved;

    // The answers read it back unchanged: the next run loads it and saves the same bytes.
    const KavriRun reload = Kavri("@quit\n");
    EXPECT_EQ(reload.status, 0);
    EXPECT_EQ(ReadWholeFile(memory), saved);
    EXPECT_EQ(XmlLint(memory), 0);
}

/* ==== kavri-mem: what it writes ============================================================= */

const std::string MemWorked = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");

class KavriMemWrites : public KavriMemoryFile {
  protected:
    /* Runs kavri-mem (or the setup's binary) in the work directory as `setup` says, standard
     * output to <io>/out unless the setup sends it elsewhere, standard input from /dev/null
     * unless it names a file. */
    KavriRun Mem(ChildSetup setup) {
        if (setup.binary.empty()) {
            setup.binary = KAVRI_MEM_BINARY;
        }
        setup.work = work;
        if (setup.outputPath.empty()) {
            setup.outputPath = io + "/out";
        }
        setup.errorPath = io + "/err";
        if (setup.inputFile.empty()) {
            setup.inputFile = "/dev/null";
        }
        return Wait(StartChild(setup), "");
    }
};

TEST_F(KavriMemWrites, LineTooLongForMemoryIsAnErrorNotTheEnd) {
    if (SeltoAddressSanitized) {
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    }
    // "a", a line of a gigabyte (a hole in a sparse file, read as NUL bytes), then "b".
    const std::string lesson = work + "/big.txt";
    WriteWholeFile(lesson, "a\n");
    const int descriptor = open(lesson.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(pwrite(descriptor, "\nb\n", 3, off_t{1} << 30), 3);
    close(descriptor);
    WriteWholeFile(memory, MemWorked);
    struct Source {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    for (const Source &source :
         {Source{{"learn", "big.txt"}, "", "kavri-mem: big.txt:2: Cannot allocate memory\n"},
          Source{
              {"learn", "-"}, lesson, "kavri-mem: standard input:2: Cannot allocate memory\n"}}) {
        const KavriRun run = Mem(
            {.args = source.args, .inputFile = source.input, .addressLimit = rlim_t{512} << 20});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, source.message);
        EXPECT_EQ(ReadWholeFile(memory), MemWorked);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"big.txt", "kavri.xml"}));
    }
}

TEST_F(KavriMemWrites, FileSizeLimitFailsTheSaveBeforeAnySuccessIsSaid) {
    std::string lesson;
    for (int line = 0; line < 200; ++line) {
        lesson += "line number " + std::to_string(line) + "\n";
    }
    WriteWholeFile(io + "/lesson.txt", lesson);
    WriteWholeFile(memory, MemWorked);
    const rlim_t limit = MemWorked.size() + 64;
    struct Write {
        std::vector<std::string> args;
        std::string target;
        std::vector<std::string> entries;
    };
    for (const Write &write :
         {Write{{"learn", "-"}, "kavri.xml", {"kavri.xml"}},
          Write{{"merge", "kavri.xml", "kavri.xml", "-o", "out.xml"}, "out.xml", {"kavri.xml"}}}) {
        // A new out.xml: this memory is past a limit of 100 bytes (the lock's pid and the
        // message on standard error, a file too, are not).
        const KavriRun run = Mem({.args = write.args,
                                  .inputFile = io + "/lesson.txt",
                                  .fileSizeLimit = write.target == "out.xml" ? 100 : limit});
        EXPECT_EQ(run.status, 1) << write.args[0];
        EXPECT_EQ(run.out, "") << write.args[0];
        EXPECT_EQ(run.err, "kavri-mem: " + write.target + ": File too large\n");
        EXPECT_EQ(ReadWholeFile(memory), MemWorked);
        EXPECT_EQ(Entries(), write.entries);
    }
}

TEST_F(KavriMemWrites, StopSignalsLeaveTheMemoryAsItWas) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        WriteWholeFile(memory, MemWorked);
        int input = -1;
        const pid_t child = StartChild({.binary = KAVRI_MEM_BINARY,
                                        .args = {"learn", "-"},
                                        .work = work,
                                        .outputPath = io + "/out",
                                        .errorPath = io + "/err"},
                                       &input);
        ASSERT_GT(child, 0);
        ASSERT_EQ(write(input, "new\nlines\n", 10), 10);
        // The lock is taken once the handlers are in: from then on a stop is caught.
        struct stat status;
        for (int attempt = 0; attempt < 6000 && stat((memory + ".lock").c_str(), &status) != 0;
             ++attempt) {
            usleep(10000);
        }
        kill(child, signo);
        const ChildEnd end = WaitChild(child, 60);
        close(input);
        EXPECT_EQ(end.status, 128 + signo);
        EXPECT_EQ(ReadWholeFile(io + "/out"), "");
        EXPECT_EQ(ReadWholeFile(io + "/err"), std::string("kavri-mem: ") + strsignal(signo) +
                                                  ": kavri.xml was left as it was\n");
        EXPECT_EQ(ReadWholeFile(memory), MemWorked);
        EXPECT_EQ(Entries(), std::vector<std::string>{"kavri.xml"});
    }
}

TEST_F(KavriMemWrites, OutputThatCannotBeWrittenEndsWithStatusOne) {
    WriteWholeFile(memory, MemWorked);
    const std::vector<std::string> commands[] = {
        {"--version"},
        {"--help"},
        {"stats"},
        {"show", "Hello"},
        {"check"},
        {"forget", "--dry-run", "Hi"},
        {"compact", "--dry-run"},
        {"learn", "--dry-run", "-"},
        {"merge", "--dry-run", "kavri.xml", "-o", "out.xml"},
    };
    for (const std::vector<std::string> &args : commands) {
        SCOPED_TRACE(args[0]);
        const KavriRun full = Mem({.args = args, .outputPath = "/dev/full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.LastErrLine(), "kavri-mem: standard output: No space left on device");
        const KavriRun closed = Mem({.args = args, .outputClosed = true});
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.LastErrLine(), "kavri-mem: standard output: Bad file descriptor");
    }
    EXPECT_EQ(ReadWholeFile(memory), MemWorked);
}

TEST_F(KavriMemWrites, ClosedStandardInputIsAnEmptyLesson) {
    // Closed, descriptor 0 would be the first file opened: the lock file, whose pid was learned.
    const KavriRun run =
        Mem({.binary = "/bin/sh",
             .args = {"-c", std::string("exec '") + KAVRI_MEM_BINARY + "' learn - <&-"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "learned 0 lines: 0 sentences (0 new)\n");
    EXPECT_EQ(ReadWholeFile(memory), "<kavri><name>KAVRI</name><mem></mem></kavri>\n");
}

} // namespace
