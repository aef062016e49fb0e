/*
 * Black-box tests of the kavri program's console: the options, the answers shown as they were
 * taught, a standard output that fails, and saves that fail and then succeed once their cause is
 * gone.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KavriProcess.h"

namespace {

// Read once during static initialization, before any test body runs. The failed-save tests put it
// in place as the memory and later compare the file with it byte for byte, so it has to stay
// exactly what was written.
const std::string WorkedExample = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");

// A directory counts as existing too, and any failure of stat, not just a missing entry, gives
// false.
bool Exists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

/* ==== Options =============================================================================== */

class KavriOptions : public KavriSystemTest {};

// Each command line runs twice, first with no memory file and then with one that cannot be parsed.
// A load would show up as a report or a status other than 0, and a save would create the file or
// change its text.
TEST_F(KavriOptions, HelpAndVersionAnswerWithoutLoadingOrSaving) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> outParts; /* in this order on standard output */
    };
    const std::vector<Case> cases = {
        {{"--help"},
         {Usage, "-p name", "-f filename", "-q", "-h, --help", "--version",
          "\tCommands available:\n", "@write", "@quit", "@person", "@stat", "@file", "@forget",
          "@help, @commands"}},
        {{"-h"}, {Usage, "-q", "@write"}},
        {{"lessons.txt", "--help"}, {Usage}},     // the answer, whatever else the line holds
        {{"-p", "Ann", "--help", "-x"}, {Usage}}, // the answer comes before a later bad option
        {{"--version"}, {"kavri 1.0.0\n"}},
        {{"-q", "--version"}, {"kavri 1.0.0\n"}},
    };
    // The pass without a memory has to come first: the broken file written in the second pass is
    // not removed, and the version check after the loop runs beside it as well.
    for (const bool withMemory : {false, true}) {
        if (withMemory) {
            WriteWholeFile(memory, "<not a memory");
        }
        for (const Case &test : cases) {
            const Finished run = Run({.args = test.args}, "Hello\n");
            EXPECT_EQ(run.status, 0) << test.args[0];
            size_t from = 0;
            for (const std::string &part : test.outParts) {
                // Searching from the end of the previous match is what checks the order: "@write"
                // counts only if it stands after "Commands available:".
                const size_t found = run.out.find(part, from);
                EXPECT_NE(found, std::string::npos) << test.args[0] << ": " << part;
                // On a miss the position stays where it was, so the remaining parts are still
                // searched from a valid place. Adding to npos would wrap around: for "-q", npos +
                // 2 is 1.
                from = found == std::string::npos ? from : found + part.size();
            }
            // "Hello" is waiting on standard input in each run, so a dialogue started by mistake
            // would leave a prompt here.
            EXPECT_EQ(run.out.find("User\t"), std::string::npos) << "no prompt";
            EXPECT_EQ(run.err, "") << "nothing loaded, nothing traced";
            EXPECT_EQ(Exists(memory), withMemory);
            if (withMemory) {
                EXPECT_EQ(ReadWholeFile(memory), "<not a memory");
            }
            EXPECT_TRUE(KavriTemporaryFiles(work).empty());
        }
    }
    // The loop only looks for the version text somewhere in the output; this compares the whole
    // output, so an extra line would fail.
    const Finished version = Run({.args = {"--version"}}, "");
    EXPECT_EQ(version.out, "kavri 1.0.0\n");
}

// Options take effect from left to right: "-x --help" fails because the bad option comes first,
// while "--help -x" in the test above is answered. The usage line goes to standard error here, and
// standard output stays empty.
TEST_F(KavriOptions, UnknownOptionsKeepTheUsageLine) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"-x", "--help"}, {"-x", "--version"}, {"-q", "-x"}}) {
        const Finished run = Run({.args = args}, "Hello\n");
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_NE(run.err.find(Usage), std::string::npos) << args[0];
        EXPECT_FALSE(Exists(memory)) << args[0];
    }
}

TEST_F(KavriOptions, QuietDropsTheTracesAndNothingElse) {
    const std::string session = "Hello\nHi\nHello\n@stat\n@person Bob\n@quit\n";
    const Finished traced = Run({.args = {"-p", "Ann"}}, session);
    const std::string tracedMemory = ReadWholeFile(memory);
    // The quiet run has to start from nothing, as the traced one did. Loading the first run's
    // memory would add to its counts, giving Hello 4 occurrences instead of 2, and the two files
    // could not be equal.
    ASSERT_EQ(remove(memory.c_str()), 0);
    const Finished quiet = Run({.args = {"-q", "-p", "Ann"}}, session);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // Shows that the first run really traced; without it, two silent runs would pass the
    // comparison.
    EXPECT_NE(traced.err.find("KavriSave() BEGINS"), std::string::npos);
    EXPECT_EQ(quiet.out, traced.out);
    // "Hi" was typed right after "Hello" and so became its reply, which the second "Hello" gets
    // back. The line also shows that -p still works after -q.
    EXPECT_NE(quiet.out.find("Ann\tKAVRI\tHi\n"), std::string::npos);
    // The memory's only variable part is the draw's running total, the same here.
    EXPECT_EQ(ReadWholeFile(memory), tracedMemory);

    // Error reports are still written.
    const Finished full = Run({.args = {"-q"}, .outputPath = "/dev/full"}, "Hello\n");
    EXPECT_EQ(full.status, 1);
    // Comparing the whole text, not searching in it, shows both that the report survives -q and
    // that no trace comes with it.
    EXPECT_EQ(full.err, "kavri: standard output: No space left on device\n");
}

/* ==== Answers as shown ====================================================================== */

class KavriShownAnswers : public KavriSystemTest {};

// A line is learned as the reply to the line before it, so the second "Cartoon" is answered with
// the text between them. A pair of straight double quotes comes back as the guillemets « and », in
// UTF-8 the bytes C2 AB and C2 BB; the markup characters come back as typed.
TEST_F(KavriShownAnswers, TaughtTextComesBackAsTyped) {
    const Finished run = Run({.args = {"-q"}}, "Cartoon\nTom & Jerry <3 \"x\"\nCartoon\n");
    EXPECT_EQ(run.out, "User\tKAVRI\t" + NoReply + "\nUser\tKAVRI\t" + NoReply +
                           "\nUser\tKAVRI\tTom & Jerry <3 \xC2\xAB"
                           "x\xC2\xBB\nUser\t");
    // The memory keeps the stored form.
    EXPECT_NE(ReadWholeFile(memory).find("<value>Tom &amp; Jerry &lt;3 \xC2\xAB"
                                         "x\xC2\xBB</value>"),
              std::string::npos);
}

// References are decoded for display only, and the file must still hold them as written after the
// run's save. Decoding is a single pass: "&amp;lt;" is shown as "&lt;" and not as "<". A numeric
// reference becomes UTF-8, so 8364, which is hexadecimal 20AC, gives E2 82 AC. The lone bytes AB
// and BB are not valid UTF-8 and pass through unchanged.
TEST_F(KavriShownAnswers, ReferencesOfAHandEditAreShownAsTheirCharacters) {
    struct Case {
        std::string stored;
        std::string shown;
    };
    // (A reference that stands for no character would be shown as it is, but the loader refuses
    // a memory that holds one.)
    const std::vector<Case> cases = {
        {"Tom &amp; Jerry &lt;3", "Tom & Jerry <3"},
        {"a &gt; b", "a > b"},
        {"&quot;q&quot; &apos;a&apos;", "\"q\" 'a'"},
        {"&#65;&#x42;&#x6a;", "ABj"},
        {"caf&#233; &#xE9;t&#xe9;", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},
        {"&#8364; &#x1F600;", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&amp;lt; once", "&lt; once"},
        {"&amp;#65;", "&#65;"},
        {"@user@ meets @bot@", "KAVRI meets User"},
        {"\xAB quoted \xBB", "\xAB quoted \xBB"},
    };
    for (const Case &test : cases) {
        // Q has a single reply with a count of 1, so the answer does not depend on a draw. In a
        // reply, @user@ is shown as the bot's name and @bot@ as the person's, because the bot now
        // says what the person once said.
        const std::string file = "<kavri><name>KAVRI</name><mem><sentence><value>Q</value>"
                                 "<occ>1</occ><replies><reply><value>" +
                                 test.stored +
                                 "</value><cooc>1</cooc></reply></replies></sentence></mem>"
                                 "</kavri>\n";
        WriteWholeFile(memory, file);
        const Finished run = Run({.args = {"-q"}}, "Q\n");
        EXPECT_EQ(run.status, 0) << test.stored;
        EXPECT_EQ(run.out, "User\tKAVRI\t" + test.shown + "\nUser\t") << test.stored;
        EXPECT_NE(ReadWholeFile(memory).find("<value>" + test.stored + "</value>"),
                  std::string::npos)
            << test.stored;
    }
}

// A double quote without a partner is not turned into a guillemet: the file holds it behind a
// backslash, and the answer drops that backslash.
TEST_F(KavriShownAnswers, ALoneQuoteComesBackWithoutItsBackslash) {
    const Finished run = Run({.args = {"-q"}}, "Stop\nHe said \"stop\nStop\n");
    EXPECT_EQ(run.out, "User\tKAVRI\t" + NoReply + "\nUser\tKAVRI\t" + NoReply +
                           "\nUser\tKAVRI\tHe said \"stop\nUser\t");
    EXPECT_NE(ReadWholeFile(memory).find("<value>He said \\\"stop</value>"), std::string::npos);
}

/* Names that are part of an escape or hold markup of their own: what was learned under them
 * loads again, and is answered as typed. */
TEST_F(KavriShownAnswers, AnyNameSavesAMemoryThatLoadsAgain) {
    struct Case {
        std::string person;
        std::string bot; /* as the memory file holds it */
        std::string text;
        std::string shown;         /* the answer to "Q" at the next start */
        std::string botShown = ""; /* the bot's name in front of it, when not `bot` */
    };
    // Names are matched inside words too, so for the person "m" the text "Tom" comes back as
    // "ToKAVRI". The letters of an escape must not be matched: replacing "t" inside the stored
    // "&lt;" would break the reference and the next load with it.
    const std::vector<Case> cases = {
        {"a", "KAVRI", "Tom & Jerry", "Tom & Jerry"},
        {"m", "KAVRI", "Tom & Jerry", "ToKAVRI & Jerry"},
        {"p", "KAVRI", "Tom & Jerry", "Tom & Jerry"},
        {"amp", "KAVRI", "Tom & Jerry", "Tom & Jerry"},
        {"l", "KAVRI", "if a < b", "if a < b"},
        {"t", "KAVRI", "if a < b", "if a < b"},
        {"lt", "KAVRI", "if a < b", "if a < b"},
        {"g", "KAVRI", "if a > b", "if a > b"},
        {"gt", "KAVRI", "if a > b", "if a > b"},
        {"&amp;", "KAVRI", "hi KAVRI, &amp; & co", "hi &amp;, KAVRI & co"},
        {"Tom & Jerry", "KAVRI", "Tom & Jerry <3", "KAVRI <3"},
        {"User", "t", "if a < b", "if a < b"},
        // A bot's name holds markup as the file's escapes; it is shown as the answers are.
        {"User", "Tom &amp; Jerry", "I am User, Tom & Jerry", "I am Tom & Jerry, User",
         "Tom & Jerry"},
        {"User", "&lt;b&gt;", "hi <b>", "hi User", "<b>"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.person + " / " + test.bot + " / " + test.text);
        WriteWholeFile(memory, "<kavri><name>" + test.bot + "</name><mem></mem></kavri>\n");
        // The first run teaches the text as the reply to "Q" and saves when its input ends. The
        // second run has to load that file, so a damaged escape would show in its status or its
        // error output.
        const Finished taught = Run({.args = {"-q", "-p", test.person}}, "Q\n" + test.text + "\n");
        ASSERT_EQ(taught.status, 0) << taught.err;
        const Finished again = Run({.args = {"-q", "-p", test.person}}, "Q\n");
        EXPECT_EQ(again.status, 0) << again.err << ReadWholeFile(memory);
        EXPECT_EQ(again.err, "");
        // An empty botShown means that the name is shown just as the file holds it.
        const std::string bot = test.botShown.empty() ? test.bot : test.botShown;
        EXPECT_EQ(again.out,
                  test.person + "\t" + bot + "\t" + test.shown + "\n" + test.person + "\t");
    }
}

/* ==== Standard output that fails ============================================================ */

class KavriFailedOutput : public KavriSystemTest {};

// /dev/full opens normally but refuses each write for lack of space, while a closed descriptor
// gives a different error. Both must lead to status 1, one report and a complete save.
TEST_F(KavriFailedOutput, IsReportedOnceAndTheMemoryIsStillSaved) {
    struct Case {
        const char *name;
        ChildSetup setup;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"/dev/full",
         {.args = {"-q"}, .outputPath = "/dev/full"},
         "kavri: standard output: No space left on device\n"},
        {"closed",
         {.args = {"-q"}, .outputClosed = true},
         "kavri: standard output: Bad file descriptor\n"},
    };
    for (const Case &test : cases) {
        // The result is ignored because there is no file to remove before the first case. Later
        // cases need the removal, or the count of Hello would go on from the previous one.
        remove(memory.c_str());
        const Finished run = Run(test.setup, "Hello\nHi\n@write\n@stat\nHello\n");
        EXPECT_EQ(run.status, 1) << test.name;
        // Five lines of input each call for output, yet the exact comparison allows just one
        // report.
        EXPECT_EQ(run.err, test.report) << test.name;
        const std::string saved = ReadWholeFile(memory);
        // A count of 2 needs the "Hello" typed after @write, when the file held a count of 1. It
        // proves that the dialogue went on to its end and saved again there.
        EXPECT_NE(saved.find("<value>Hello</value><occ>2</occ>"), std::string::npos) << test.name;
        EXPECT_NE(saved.find("<value>Hi</value>"), std::string::npos) << test.name;
    }
    // The help and the version are held to it too.
    const Finished help = Run({.args = {"--help"}, .outputPath = "/dev/full"}, "");
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, "kavri: standard output: No space left on device\n");
}

/* ==== Saves that fail ======================================================================= */

class KavriFailedSave : public KavriSystemTest {};

TEST_F(KavriFailedSave, WriteOntoADirectoryGoesOnAndALaterWriteSucceeds) {
    KavriProcess kavri(work, io, {.args = {"-q"}});
    ASSERT_TRUE(kavri.Started());
    kavri.Write("Hello\n");
    // The second prompt appears once "Hello" has been handled, so the directory is created between
    // two commands and not during one.
    ASSERT_TRUE(kavri.WaitForOutput("User\t", 2));
    // A directory under the memory's name makes the save fail whatever the user's rights, which
    // removing write permission would not do for root.
    ASSERT_EQ(mkdir(memory.c_str(), 0755), 0);
    kavri.Write("@write\n");
    ASSERT_TRUE(kavri.WaitForOutput("\tKAVRI not saved.\n"));
    EXPECT_EQ(kavri.Err(), "kavri: kavri.xml: Is a directory\n");
    EXPECT_EQ(kavri.Out().find("\tKAVRI saved.\n"), std::string::npos);
    // rmdir removes only an empty directory, so this also shows that the failed save left nothing
    // inside.
    ASSERT_EQ(rmdir(memory.c_str()), 0);
    kavri.Write("Hi\n@write\n");
    ASSERT_TRUE(kavri.WaitForOutput("\tKAVRI saved.\n"));
    EXPECT_NE(ReadWholeFile(memory).find("<value>Hi</value>"), std::string::npos);
    kavri.Write("Bye\n");
    ASSERT_TRUE(kavri.WaitForOutput("User\t", 5));
    // The last save fails again: the run ends with status 1, the directory as it was.
    ASSERT_EQ(rename(memory.c_str(), (work + "/kept.xml").c_str()), 0);
    // The saved memory was renamed just before because mkdir fails while the name is taken.
    ASSERT_EQ(mkdir(memory.c_str(), 0755), 0);
    EXPECT_EQ(kavri.Wait(), 1);
    // The error output covers the whole run: one report is from the first @write, the other from
    // the save at the end.
    EXPECT_EQ(kavri.Err(), "kavri: kavri.xml: Is a directory\nkavri: kavri.xml: Is a directory\n");
    struct stat status;
    ASSERT_EQ(stat(memory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_TRUE(KavriTemporaryFiles(work).empty());
    // What the failed save could not keep, the journal keeps for the next run.
    EXPECT_NE(ReadWholeFile(work + "/kavri.xml.journal").find("Bye"), std::string::npos);
}

// The sentence of 1500 bytes is longer than the limit of 1024 by itself, so neither the journal
// nor a new memory can hold it. On Linux, passing this limit also sends SIGXFSZ, which ends a
// process by default, so the test holds only while the program does not let that signal stop it.
TEST_F(KavriFailedSave, AFileTooLargeKeepsTheOldFileUntilTheLimitIsRaised) {
    WriteWholeFile(memory, WorkedExample);
    KavriProcess kavri(work, io, {.args = {"-q"}, .fileSizeLimit = 1024});
    ASSERT_TRUE(kavri.Started());
    const std::string longSentence(1500, 'x');
    kavri.Write(longSentence + "\n@write\n");
    ASSERT_TRUE(kavri.WaitForOutput("\tKAVRI not saved.\n"));
    // The line is past the limit for the journal too, which says so; the dialogue goes on.
    EXPECT_EQ(kavri.Err(),
              "kavri: kavri.xml.journal: File too large\nkavri: kavri.xml: File too large\n");
    EXPECT_EQ(ReadWholeFile(memory), WorkedExample);
    EXPECT_TRUE(KavriTemporaryFiles(work).empty());
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    // This changes the limit of the running child. Without privileges a hard limit cannot be
    // raised, so for an ordinary user the call works only if the child's hard limit is still
    // infinite.
    ASSERT_EQ(prlimit(kavri.Pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    // The sentence is not typed again: the failed save must have left it in the running program,
    // ready for this one.
    kavri.Write("@write\n");
    ASSERT_TRUE(kavri.WaitForOutput("\tKAVRI saved.\n"));
    EXPECT_NE(ReadWholeFile(memory).find(longSentence), std::string::npos);
    // A failed save is not held against the run once a later one succeeds; the status is 1 only
    // when the last save fails.
    EXPECT_EQ(kavri.Wait(), 0);
}

TEST_F(KavriFailedSave, AFailedLastSaveEndsWithStatusOneAndTheOldFileIntact) {
    WriteWholeFile(memory, WorkedExample);
    const std::string longSentence(1500, 'y');
    // The empty string stands for a session that ends with its input instead of a command. The
    // second round needs no new setup because the first must leave the old memory in place, as
    // checked below.
    for (const std::string &end : {std::string("@quit\n"), std::string()}) {
        const Finished run =
            Run({.args = {"-q"}, .fileSizeLimit = 1024}, longSentence + "\n" + end);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "kavri: kavri.xml.journal: File too large\nkavri: kavri.xml: File too large\n");
        EXPECT_EQ(ReadWholeFile(memory), WorkedExample);
        EXPECT_TRUE(KavriTemporaryFiles(work).empty());
    }
    // On a signal as well.
    KavriProcess kavri(work, io, {.args = {"-q"}, .fileSizeLimit = 1024});
    kavri.Write(longSentence + "\n");
    // Waiting for the second prompt makes sure that the sentence has been learned before the
    // signal arrives; otherwise there might be nothing too large to save.
    ASSERT_TRUE(kavri.WaitForOutput("User\t", 2));
    kavri.Signal(SIGTERM);
    // The failed save decides the status. A run stopped by SIGTERM whose save succeeds ends with
    // 128 + 15, that is 143.
    EXPECT_EQ(kavri.Wait(), 1);
    EXPECT_EQ(kavri.Err(),
              "kavri: kavri.xml.journal: File too large\nkavri: kavri.xml: File too large\n");
    EXPECT_EQ(ReadWholeFile(memory), WorkedExample);
}

} // namespace
