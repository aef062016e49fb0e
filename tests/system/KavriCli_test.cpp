/*
 * Black-box tests of the kavri program: each run starts the binary in a fresh directory with the
 * given arguments and standard input, then compares standard output, the relevant lines of
 * standard error, the exit status and the bytes of kavri.xml.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KavriProcess.h"
#include "TestSupport.h"

namespace {

// Each test runs the program to its end through the fixture and only then reads kavri.xml, so the
// file shows what the run left on disk. Runs within one test share nothing but the work directory,
// which lets a second run check what the first one saved. The input is handed over as a file, so
// typed lines never appear in the expected output and prompts that get no answer stand side by
// side. Traces are on standard error unless -q is given, and are compared either whole or as a few
// fragments. The helper below takes any failure of stat as absence.
bool Exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

using KavriRun = ProgramRun;

// The base fixture supplies the paths work, io and memory; the streams pass through io, separately
// from the directory the program works in.
class KavriCli : public KavriSystemTest {
  protected:
    /* Runs the binary in the work directory with `input` on standard input. */
    KavriRun Kavri(const std::vector<std::string> &args, const std::string &input) {
        // RunProgram waits without a time limit, so a program that does not end holds the test
        // here. A run ended by a signal gives status -1, which also fails the checks for 0 or 1.
        return RunProgram(KAVRI_BINARY, args, input, work, io);
    }
};

// These are the exact bytes of a save with no sentence in it: the mem element keeps separate
// opening and closing tags, and a newline ends the file.
const std::string EmptyMemory = "<kavri><name>KAVRI</name><mem></mem></kavri>\n";
// This is what the session Hello, Hi, Hello leaves behind, and also the compact form of
// indented.xml, so it serves both as input and as expected result.
const std::string WorkedExample = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");
// The text begins with a tab of its own and follows a prompt that ends with one, so "Ann\t" + Help
// has two tabs in a row.
const std::string Help = "\tCommands available:\n"
                         "\t- @write : saves KAVRI's state\n"
                         "\t- @quit  : saves and quit\n"
                         "\t- @person: changes the utterer name\n"
                         "\t- @stat  : gives statistics on KAVRI's memory\n"
                         "\t- @file  : changes the file path. Stops the reply mode\n"
                         "\t- @forget: takes the last answer back\n"
                         "\t- @help, @commands: shows this list\n";

// The session covers answering, renaming, silent learning and saving in one run. @Quit differs
// from @quit in case and so only brings the prompt back, while the line after @quit is not read at
// all.
TEST_F(KavriCli, ScriptedSession) {
    const KavriRun run =
        Kavri({}, "Hello\nHi\nHello\n@stat\n@person Bob\nKAVRI is here\n"
                  "@file notes.txt\nquiet line\n@person Ann\n@write\n@Quit\n@help\n"
                  "@quit\nafter quit\n");
    EXPECT_EQ(run.status, 0);
    // A prompt is the utterer's name and a tab, and an answer continues that line. After @file the
    // sentence "quiet line" gets no answer, so its prompt "Bob\t" is followed directly by the next
    // one.
    EXPECT_EQ(run.out, "User\tKAVRI\t" + NoReply + "\nUser\tKAVRI\t" + NoReply +
                           "\nUser\tKAVRI\tHi\n"
                           "User\t\tNumber of sentences: 2\n"
                           "User\t\tPerson: User --> Bob\n"
                           "Bob\tKAVRI\t" +
                           NoReply +
                           "\n"
                           "Bob\t\tFile: notes.txt\n"
                           "Bob\tBob\t\tPerson: Bob --> Ann\n"
                           "Ann\t\tKAVRI saved.\n"
                           "Ann\tAnn\t" +
                           Help + "Ann\t");
    // A sentence is linked to what was said just before it, KAVRI's answers included: "KAVRI is
    // here" becomes a reply to Hi, the last answer, and not to Hello. Giving the answer Hi raised
    // its count from 1 to 10. Sentences are not in the order they were learned: "@bot@ is here"
    // came third and stands first.
    EXPECT_EQ(ReadWholeFile(memory),
              "<kavri><name>KAVRI</name><mem>"
              "<sentence><value>@bot@ is here</value><occ>1</occ><replies><reply><value>quiet "
              "line</value><cooc>1</cooc></reply></replies></sentence>"
              "<sentence><value>Hello</value><occ>2</occ><replies><reply "
              "ur=\"10\"><value>Hi</value><cooc>10</cooc></reply></replies></sentence>"
              "<sentence><value>Hi</value><occ>1</occ><replies><reply><value>Hello</"
              "value><cooc>1</cooc></reply><reply><value>@bot@ is "
              "here</value><cooc>1</cooc></reply></replies></sentence>"
              "<sentence><value>quiet line</value><occ>1</occ></sentence>"
              "</mem></kavri>\n");
    EXPECT_FALSE(Exists(work + "/notes.txt"));
    // The first sentence has no predecessor, hence "(null)". The save traces are expected twice,
    // once for @write and once for @quit.
    EXPECT_TRUE(
        InOrder(run.err, {"KavriCreate() BEGINS --------\n", "*No configuration file! *****\n",
                          "Default name: KAVRI\n", "KavriCreate() ENDS ----------\n",
                          "KavriAddLink (\"(null)\",\"Hello\") BEGINS --------\n",
                          "**** noeud choisi:<reply ur=\"10\"><value>Hi</value>",
                          "KavriAddLink (\"Hi\",\"@bot@ is here\") BEGINS --------\n",
                          "KavriSave() BEGINS --------\n", "KavriSave() ENDS --------\n",
                          "KavriSave() BEGINS --------\n", "KavriSave() ENDS --------\n",
                          "KavriKill() BEGINS --------\n", "KavriKill() ENDS -----------\n"}));
}

// The end of the input works like @quit: one prompt is printed, then the memory is saved, even
// though nothing was learned and no file existed before.
TEST_F(KavriCli, InputClosedAtOnce) {
    const KavriRun run = Kavri({}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\t");
    EXPECT_EQ(run.err, "KavriCreate() BEGINS --------\n"
                       "*No configuration file! *****\n"
                       "Default name: KAVRI\n"
                       "KavriCreate() ENDS ----------\n"
                       "KavriSave() BEGINS --------\n"
                       "KavriSave() ENDS --------\n"
                       "KavriKill() BEGINS --------\n"
                       "KavriKill() ENDS -----------\n");
    EXPECT_EQ(ReadWholeFile(memory), EmptyMemory);
}

// The input has no final newline, yet Hello counts as a full line. Standard error is compared
// whole here, so one more or one fewer trace line in learning or in the search for a reply fails
// this test.
TEST_F(KavriCli, FirstSentenceTraces) {
    const KavriRun run = Kavri({}, "Hello");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\tKAVRI\t" + NoReply + "\nUser\t");
    EXPECT_EQ(run.err, "KavriCreate() BEGINS --------\n"
                       "*No configuration file! *****\n"
                       "Default name: KAVRI\n"
                       "KavriCreate() ENDS ----------\n"
                       "KavriAddEntry BEGINS --------\n"
                       "KavriAddLink (\"(null)\",\"Hello\") BEGINS --------\n"
                       "KavriAddLink() ENDS --------\n"
                       "KavriAddEntry() ENDS --------\n"
                       "**** KavriRepliesMultiply(): !nodReplies ***\n"
                       "**** KavriRepliesAddSimilar(): !nodReplies ***\n"
                       "KavriSave() BEGINS --------\n"
                       "KavriSave() ENDS --------\n"
                       "KavriKill() BEGINS --------\n"
                       "KavriKill() ENDS -----------\n");
}

TEST_F(KavriCli, PersonOptionNamesThePrompt) {
    const KavriRun run = Kavri({"-p", "Ann"}, "@stat\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Ann\t\tNumber of sentences: 0\nAnn\t");
    // The name is reported after KavriCreate() has ended, which shows that options take effect
    // once the memory has been set up.
    EXPECT_TRUE(InOrder(run.err, {"KavriCreate() ENDS ----------\n", "User: Ann\n"}));
}

TEST_F(KavriCli, RepeatedOptionsAreEchoedAndTheLastWins) {
    const KavriRun run = Kavri({"-p", "A", "-f", "x", "-p", "B", "-f", "y"}, "Hello\n");
    EXPECT_EQ(run.status, 0);
    // The first prompt reads Hello, which gets no answer because of -f; the second meets the end
    // of the input. Both carry B, the later of the two names.
    EXPECT_EQ(run.out, "B\tB\t");
    EXPECT_TRUE(InOrder(run.err, {"User: A\n", "File: x\n", "User: B\n", "File: y\n"}));
}

// With -f the program learns without answering. @person brings the answers back, so the last Hello
// gets Hi, which was learned as its reply during the silent part.
TEST_F(KavriCli, FileOptionSilencesTheBot) {
    const KavriRun run = Kavri({"-f", "notes.txt"}, "Hello\nHi\n@person Bob\nHello\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\tUser\tUser\t\tPerson: User --> Bob\nBob\tKAVRI\tHi\nBob\t");
    EXPECT_TRUE(InOrder(run.err, {"File: notes.txt\n"}));
    // The name given to -f does not make the program create such a file.
    EXPECT_FALSE(Exists(work + "/notes.txt"));
    // Lines that come from a file or a pipe are what -f is for: no word about where they come
    // from (on a terminal there is one, see KavriTerminal_test.cpp).
    const KavriRun quiet = Kavri({"-q", "-f", "notes.txt"}, "Hello\n");
    EXPECT_EQ(quiet.status, 0);
    // With -q a run that goes well leaves standard error completely empty, so any stray message
    // fails here.
    EXPECT_EQ(quiet.err, "");
}

TEST_F(KavriCli, UsageErrorsStopBeforeThePromptWithoutSaving) {
    // The lists hold an unknown option, each option that lacks its value, and an unknown option
    // after a valid one, which must not lead to a save either.
    const std::vector<std::vector<std::string>> argumentLists = {
        {"-x"}, {"-p"}, {"-f"}, {"-p", "Ann", "-z"}};
    for (const auto &args : argumentLists) {
        const KavriRun fresh = Kavri(args, "Hello\n");
        EXPECT_EQ(fresh.status, 1) << args[0];
        EXPECT_EQ(fresh.out, "") << args[0];
        EXPECT_NE(fresh.err.find(Usage), std::string::npos) << args[0];
        EXPECT_EQ(fresh.err.find("KavriSave"), std::string::npos) << args[0];
        // This also keeps the cases independent: they share one directory, and a memory left by
        // one would be loaded by the next.
        EXPECT_FALSE(Exists(memory)) << args[0];
    }
    // The memory file is read before the options, and left as it was.
    WriteWholeFile(memory, WorkedExample);
    const KavriRun loaded = Kavri({"-x"}, "Hello\n");
    EXPECT_EQ(loaded.status, 1);
    // The name read from the file is traced before the usage text, so the load came first.
    EXPECT_TRUE(InOrder(loaded.err, {"name:KAVRI\n", Usage}));
    EXPECT_EQ(ReadWholeFile(memory), WorkedExample);
}

TEST_F(KavriCli, ArgumentsThatAreNoOptionsAreRefusedBeforeTheMemoryIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string stray; /* the argument the refusal names */
    };
    // The first stray argument is the one named: "one", not "two". The first lessons.txt after -f
    // is that option's value and only the second is stray; after "--" even -q is an ordinary
    // argument; and a stray argument is reported ahead of the unknown option -x.
    const std::vector<Case> cases = {
        {{"lessons.txt"}, "lessons.txt"},
        {{"-q", "-f", "lessons.txt", "lessons.txt"}, "lessons.txt"},
        {{"one", "-p", "Ann", "two"}, "one"},
        {{"--", "-q"}, "-q"},
        {{"-x", "stray"}, "stray"},
    };
    // A memory that a load would refuse shows that none was tried.
    WriteWholeFile(memory, "<not a memory");
    for (const Case &test : cases) {
        const KavriRun run = Kavri(test.args, "Hello\n");
        EXPECT_EQ(run.status, 1) << test.stray;
        EXPECT_EQ(run.out, "") << test.stray;
        // The comparison is whole and most cases run without -q, so it also proves that no
        // KavriCreate() trace came before the refusal.
        EXPECT_EQ(run.err, "kavri: unexpected argument \"" + test.stray +
                               "\" (the lines are read from standard input)\n" + Usage)
            << test.stray;
        EXPECT_EQ(ReadWholeFile(memory), "<not a memory");
        EXPECT_FALSE(Exists(memory + ".lock")) << test.stray;
    }
}

TEST_F(KavriCli, StandardInputThatCannotBeReadIsReportedAndTheMemorySaved) {
    struct Case {
        std::string redirect; /* standard input, as a shell gives it */
        std::string reason;
    };
    // A directory can be opened for reading but read fails on it, while 0>> opens descriptor 0 for
    // writing only. In both cases the program starts normally and fails at its first read.
    const std::vector<Case> cases = {
        {"< .", "Is a directory"},
        {"0>> written", "Bad file descriptor"},
    };
    for (const Case &test : cases) {
        // The memory is laid out afresh for each case, since the save of the case before has
        // already made it compact and would hide a missing save.
        WriteWholeFile(memory, ReadWholeFile(SELTO_TEST_DATA "/kavri/indented.xml"));
        // The shell's redirection replaces the empty input file that RunProgram sets up. The
        // binary's path goes into the command unquoted, so it must hold no spaces or shell
        // characters.
        const KavriRun run = RunProgram(
            "/bin/sh", {"-c", std::string(KAVRI_BINARY) + " -q " + test.redirect}, "", work, io);
        EXPECT_EQ(run.status, 1) << test.redirect;
        EXPECT_EQ(run.out, "User\t") << test.redirect;
        EXPECT_EQ(run.err, "kavri: standard input: " + test.reason + "\n") << test.redirect;
        // Saved as at any end: the memory was laid out on several lines, the save writes it
        // compact.
        EXPECT_EQ(ReadWholeFile(memory), WorkedExample) << test.redirect;
        EXPECT_FALSE(Exists(memory + ".lock")) << test.redirect;
    }
}

TEST_F(KavriCli, BackspacesAreApplied) {
    // In the first line the backspace removes the b, so "ab\bc" becomes "ac". The second line
    // starts with a backspace that has nothing to remove and stays "xy".
    const KavriRun run = Kavri({"-f", "x"}, "ab\bc\n\bxy\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(memory),
              "<kavri><name>KAVRI</name><mem><sentence><value>ac</value><occ>1</"
              "occ><replies><reply><value>xy</value><cooc>1</cooc></reply></"
              "replies></sentence><sentence><value>xy</value><occ>1</occ></"
              "sentence></mem></kavri>\n");
}

TEST_F(KavriCli, CarriageReturnIsDroppedFromTheLine) {
    const KavriRun run = Kavri({"-f", "x"}, "Hi\r\nHo");
    EXPECT_EQ(run.status, 0);
    // Three prompts stand for two lines and the end of the input: Ho counts although no newline
    // follows it.
    EXPECT_EQ(run.out, "User\tUser\tUser\t");
    EXPECT_EQ(ReadWholeFile(memory),
              "<kavri><name>KAVRI</name><mem><sentence><value>Hi</value><occ>1</"
              "occ><replies><reply><value>Ho</value><cooc>1</cooc></reply></"
              "replies></sentence><sentence><value>Ho</value><occ>1</occ></"
              "sentence></mem></kavri>\n");
}

TEST_F(KavriCli, ANulByteIsDroppedAndTheRestOfTheLineKept) {
    // A NUL is one more byte XML cannot hold: the line is not cut short at it, in the dialogue
    // or in kavri-mem learn.
    const std::string lesson("Hel\0lo\n\0Ho\n", 10);
    const std::string expected =
        "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>1</occ><replies><reply>"
        "<value>Ho</value><cooc>1</cooc></reply></replies></sentence><sentence><value>Ho</value>"
        "<occ>1</occ></sentence></mem></kavri>\n";
    EXPECT_EQ(Kavri({"-f", "x"}, lesson).status, 0);
    EXPECT_EQ(ReadWholeFile(memory), expected);
    // The second program must start without a memory; otherwise it would add to the counts of the
    // first and the bytes would differ.
    ASSERT_EQ(unlink(memory.c_str()), 0);
    EXPECT_EQ(RunProgram(KAVRI_MEM_BINARY, {"learn", "-"}, lesson, work, io).status, 0);
    EXPECT_EQ(ReadWholeFile(memory), expected);
}

TEST_F(KavriCli, WorkedExampleAndReload) {
    const KavriRun first = Kavri({}, "Hello\nHi\nHello\n");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "User\tKAVRI\t" + NoReply + "\nUser\tKAVRI\t" + NoReply +
                             "\nUser\tKAVRI\tHi\nUser\t");
    EXPECT_EQ(ReadWholeFile(memory), WorkedExample);

    const KavriRun second = Kavri({}, "@stat\n");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "User\t\tNumber of sentences: 2\nUser\t");
    EXPECT_TRUE(InOrder(second.err, {"KavriCreate() BEGINS --------\n", "name:KAVRI\n",
                                     "KavriCreate() ENDS ----------\n"}));
    // A run that only asks for statistics still loads and saves, so equal bytes show that the
    // round trip changes nothing, counts and ur included.
    EXPECT_EQ(ReadWholeFile(memory), WorkedExample);
}

// The bot's name is stored as @bot@, so a lookup has to make the same replacement before it
// searches; without it the second KAVRI would not find "yes".
TEST_F(KavriCli, SentenceWithTheBotsNameFindsItsReplies) {
    const KavriRun run = Kavri({}, "KAVRI\nyes\nKAVRI\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\tKAVRI\t" + NoReply + "\nUser\tKAVRI\t" + NoReply +
                           "\nUser\tKAVRI\tyes\nUser\t");
}

TEST_F(KavriCli, PlaceholdersAreSwappedInAnswers) {
    // Bob teaches "I am Bob, hello KAVRI" as the reply to "greet": KAVRI then says it of itself.
    const KavriRun run = Kavri({"-p", "Bob"}, "greet\nI am Bob, hello KAVRI\ngreet\n");
    EXPECT_EQ(run.status, 0);
    // The names trade places with the speaker: Bob, who spoke of himself, becomes KAVRI, and the
    // KAVRI he greeted becomes Bob.
    EXPECT_EQ(run.out, "Bob\tKAVRI\t" + NoReply + "\nBob\tKAVRI\t" + NoReply +
                           "\nBob\tKAVRI\tI am KAVRI, hello Bob\nBob\t");
}

const std::string IndentedMemory = ReadWholeFile(SELTO_TEST_DATA "/kavri/indented.xml");

TEST_F(KavriCli, IndentedMemoryFileLoadsAndIsRewrittenCompact) {
    WriteWholeFile(memory, IndentedMemory);
    const KavriRun quiet = Kavri({}, "@stat\n");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "User\t\tNumber of sentences: 2\nUser\t");
    EXPECT_TRUE(InOrder(quiet.err, {"name:KAVRI\n"}));
    EXPECT_EQ(ReadWholeFile(memory), WorkedExample);

    // The first run has rewritten the file compact, so the indented form is put back. This run
    // then checks that replies, and not just the sentence count, survive the white space.
    WriteWholeFile(memory, IndentedMemory);
    const KavriRun answer = Kavri({}, "Hi\n");
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.out, "User\tKAVRI\tHello\nUser\t");
}

TEST_F(KavriCli, MalformedReplyListIsRefusedAtStart) {
    // The list has several faults: loose text, a reply with bare text, one without a count and one
    // without a value. Only the first is reported, at column 82, because the 81 characters up to
    // and including <replies> come before "oops".
    const std::string damaged =
        "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>1</"
        "occ><replies>oops<reply>x</reply><reply><value>Hi</value></reply><reply><"
        "cooc>4</cooc></reply><reply><value>Yo</value><cooc>1</cooc></reply></"
        "replies></sentence></mem></kavri>\n";
    WriteWholeFile(memory, damaged);
    const KavriRun run = Kavri({}, "Hello\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(
        run.err.ends_with("kavri: kavri.xml:1:82: text \"oops\" in <replies>, which is not read\n"))
        << run.err;
    // A refused memory must stay byte for byte as it was, so that its owner can still repair it.
    EXPECT_EQ(ReadWholeFile(memory), damaged);
}

TEST_F(KavriCli, CountsStayWithinTheLimit) {
    WriteWholeFile(memory, "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>1</"
                           "occ><replies><reply><value>Hi</value><cooc>2000000000</cooc></reply></"
                           "replies></sentence></mem></kavri>\n");
    const KavriRun run = Kavri({}, "Hello\nHello\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\tKAVRI\tHi\nUser\tKAVRI\tHi\nUser\t");
    // Ten times 2000000000 is past the limit: the list keeps its counts (and so their ratios).
    EXPECT_EQ(ReadWholeFile(memory), "<kavri><name>KAVRI</name><mem><sentence><value>Hello</"
                                     "value><occ>3</occ><replies><reply "
                                     "ur=\"2000000000\"><value>Hi</value><cooc>2000000000</cooc></"
                                     "reply></replies></sentence></mem></kavri>\n");
}

// A command is recognised by its prefix, and one more character is skipped before the value:
// "@personal x" gives the name "l x" and "@filename" the file "ame". Without anything after them,
// @person and @file change nothing. "@person " sets an empty name, so the prompt shrinks to a tab,
// and it ends the silence that @filename began.
TEST_F(KavriCli, CommandPrefixQuirksAndBareCommands) {
    const KavriRun run =
        Kavri({}, "@person\n@file\n@personal x\n@filename\nhi\n@person \nhello\n@quit\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\tUser\tUser\t\tPerson: User --> l x\n"
                       "l x\t\tFile: ame\n"
                       "l x\tl x\t\tPerson: l x --> \n"
                       "\tKAVRI\t" +
                           NoReply + "\n\t");
}

TEST_F(KavriCli, UnknownCommandsAreNeitherAnsweredNorLearned) {
    const KavriRun run = Kavri({}, "@Quit\n@foo\n@\n@commands\n");
    EXPECT_EQ(run.status, 0);
    // Three unknown commands, a lone @ among them, give three bare prompts; @commands then prints
    // the same list as @help.
    EXPECT_EQ(run.out, "User\tUser\tUser\tUser\t" + Help + "User\t");
    EXPECT_EQ(ReadWholeFile(memory), EmptyMemory);
}

// An empty line is learned with an empty value and a count of 1, unlike input closed at once,
// which leaves no sentence.
TEST_F(KavriCli, EmptyLineIsASentence) {
    const KavriRun run = Kavri({}, "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "User\tKAVRI\t" + NoReply + "\nUser\t");
    EXPECT_EQ(ReadWholeFile(memory),
              "<kavri><name>KAVRI</name><mem><sentence><value></value><occ>1</occ></sentence>"
              "</mem></kavri>\n");
}

// The refusal comes before the first prompt, so neither @write nor Hello is acted on and standard
// output stays empty.
TEST_F(KavriCli, MemoryFileThatIsADirectoryIsRefusedAtStart) {
    ASSERT_EQ(mkdir(memory.c_str(), 0700), 0);
    const KavriRun run = Kavri({}, "@write\nHello\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("kavri: kavri.xml: Is a directory\n")) << run.err;
}

} // namespace
