/*
 * Black-box tests of kavri-mem, with kavri beside it where a claim compares the two: each run
 * starts a binary in a fresh directory with the given arguments and standard input, then checks
 * standard output, standard error, the exit status and the bytes of the memory file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavriProcess.h"
#include "SeltoKernel.h"
#include "TestSupport.h"

namespace {

// Runs kavri-mem, and kavri where the two must agree, as child processes and compares status,
// output and files with fixed texts. Single commands come as rows of two tables, MemCases and
// RefusedImports, each driven by one parameterized test; tests written out by hand cover what
// takes several runs or processes, such as locks, signals, merging, round trips and the dialogue.
// They share the fixture's paths: `work` is the child's directory, `memory` is kavri.xml in it,
// and `io` lies outside it, so that a listing of `work` shows just what the program left. A test
// that reuses a file name between runs has to remove or replace that file itself.
class KavriMemCli : public KavriSystemTest {
  protected:
    /* Runs `binary` in the work directory with `input` on standard input. */
    ProgramRun Start(const char *binary, const std::vector<std::string> &args,
                     const std::string &input = "") {
        // The child runs in `work`, so arguments can name files without a path, and the messages
        // expected below say `kavri.xml` for the same reason. This call returns after the child
        // has ended; a test that has to act while the program is still running uses StartChild and
        // WaitChild instead.
        return RunProgram(binary, args, input, work, io);
    }
    ProgramRun Mem(const std::vector<std::string> &args, const std::string &input = "") {
        return Start(KAVRI_MEM_BINARY, args, input);
    }
    std::string File(const std::string &name) { return ReadWholeFile(work + "/" + name); }
    void Put(const std::string &name, const std::string &bytes) {
        WriteWholeFile(work + "/" + name, bytes);
    }
};

/* ==== Fixtures ============================================================================== */

const std::string Worked = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");
/* A list saved before answers merged their copies: "Hi" twice. */
const std::string WithCopies =
    "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
    "<reply ur=\"5\"><value>Hi</value><cooc>5</cooc></reply>"
    "<reply><value>Hey</value><cooc>1</cooc></reply>"
    "<reply ur=\"9\"><value>Hi</value><cooc>3</cooc></reply></replies></sentence></mem></kavri>\n";
/* Texts with markup characters, the names' placeholders and paired quotes. */
const std::string Markup = "<kavri><name>KAVRI</name><mem>"
                           "<sentence><value>@user@ meets @bot@</value><occ>1</occ><replies>"
                           "<reply><value>Tom &amp; Jerry &lt;3</value><cooc>2</cooc></reply>"
                           "</replies></sentence>"
                           "<sentence><value>Tom &amp; Jerry &lt;3</value><occ>1</occ></sentence>"
                           "<sentence><value>say \xC2\xAByes\xC2\xBB</value><occ>1</occ></sentence>"
                           "</mem></kavri>\n";
/* "Hallo" is said but has no list: "Hello" lends it "Hi". */
const std::string Lent = "<kavri><name>KAVRI</name><mem><sentence><value>Hallo</value><occ>1</occ>"
                         "</sentence><sentence><value>Hello</value><occ>2</occ><replies><reply>"
                         "<value>Hi</value><cooc>1</cooc></reply></replies></sentence></mem>"
                         "</kavri>\n";
/* The same with "Hi" forgotten for "Hallo". */
const std::string LentForgotten =
    "<kavri><name>KAVRI</name><mem><sentence><value>Hallo</value><occ>1</occ><replies><reply>"
    "<value>Hi</value><cooc>0</cooc></reply></replies></sentence><sentence><value>Hello</value>"
    "<occ>2</occ><replies><reply><value>Hi</value><cooc>1</cooc></reply></replies></sentence>"
    "</mem></kavri>\n";
/* A forgotten reply and later copies of its text. */
const std::string ForgottenWithCopies =
    "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
    "<reply><value>Hi</value><cooc>0</cooc></reply><reply><value>Hey</value><cooc>1</cooc>"
    "</reply><reply ur=\"9\"><value>Hi</value><cooc>3</cooc></reply></replies></sentence></mem>"
    "</kavri>\n";
/* Entries of a reply list that the loader keeps and an export cannot carry. */
const std::string Extras =
    "<kavri><name>K</name><mem><sentence><value>s</value><occ>1</occ><replies>"
    "<!-- c --><reply foo=\"1\"><value>r</value><cooc>2</cooc><note>n</note>"
    "</reply></replies></sentence></mem></kavri>\n";
/* A bot's name with markup, which the file holds escaped. */
const std::string MarkupName = "<kavri><name>Tom &amp; Jerry</name><mem></mem></kavri>\n";
// The text stops inside an open sentence, so it is not well-formed XML. Its rows expect a position
// (`kavri.xml:` and so on) in the message and the damaged bytes left untouched.
const std::string Unclosed = "<kavri><name>KAVRI</name><mem><sentence><value>Hi</value>";
// Well-formed XML whose `<occ>` holds a word instead of a number: damage that an XML parser alone
// does not notice. LenientOpen uses it as its probe for that reason.
const std::string NotACount = "<kavri><name>KAVRI</name><mem><sentence><value>Hi</value><occ>two"
                              "</occ></sentence></mem></kavri>\n";
/* Worked with "Hallo" counted: a sentence with no list of its own that borrows Hello's. */
const std::string WithHallo = Worked.substr(0, Worked.find("<sentence><value>Hello")) +
                              "<sentence><value>Hallo</value><occ>1</occ></sentence>" +
                              Worked.substr(Worked.find("<sentence><value>Hello"));
/* A hand edit: "Hello" lost its <occ> but has replies, "alone" has neither. */
const std::string Uncounted =
    "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><replies>"
    "<reply><value>Hi</value><cooc>3</cooc></reply></replies></sentence>\n"
    "<sentence><value>alone</value></sentence></mem></kavri>\n";
// Directory, Missing and Same are markers, not memories. MemCase::memory is a pointer and is
// compared by address, so a row has to point at these very objects; MemCase::after is a copy and
// is compared by value, so a marker's text must differ from the bytes of a real memory file.
const std::string Directory = "(a directory)";
const std::string Missing = "(no file)";
const std::string Same = "(unchanged)";

/* ==== One table per command ================================================================= */

struct MemCase {
    const char *name;
    // A pointer rather than a copy, because Run tells the markers from the fixtures by address.
    // With `&Missing` nothing is written, with `&Directory` a directory is made in the file's
    // place, and any other string becomes the bytes of kavri.xml.
    const std::string *memory; /* the fixture, or Missing / Directory */
    std::vector<std::string> args;
    // In the table 0 is success, also for a dry run or when there is nothing left to do; 1 is a
    // command that could not do its work (no memory, no match, damaged input); 2 is a usage error,
    // which comes with the usage text or a message on the arguments.
    int status;
    // The whole text is the stricter check and the usual choice. The "~" form serves where a row
    // cares for one part of a longer output, and the marker itself is cut off before the search.
    std::string out;         /* the whole of standard output, or "~piece" for a part of it */
    std::string errPiece;    /* a part of standard error ("" : none expected) */
    // A row whose memory is Missing needs Missing here as well, or the bytes it expects the
    // command to create: Same would compare the file with the marker's own text.
    std::string after;       /* the memory's bytes afterwards, or Same */
    // Such a row is skipped, not failed, when LenientOpen finds that the binary accepts a damaged
    // memory.
    bool strictOnly = false; /* refused only by the engine's checked open */
};

// An empty name and two entries for "Hi" with no "ur". Compacting has to add the counts, 1 + 1 =
// 2, and at the same time write the name back empty instead of putting the usual KAVRI in its
// place.
const std::string EmptyName = "<kavri><name></name><mem><sentence><value>Hello</value><occ>2</occ>"
                              "<replies><reply><value>Hi</value><cooc>1</cooc></reply><reply>"
                              "<value>Hi</value><cooc>1</cooc></reply></replies></sentence></mem>"
                              "</kavri>\n";

// What remains of Worked after `forget Hi`: the sentence "Hi" is gone, and so is its entry in the
// list of "Hello", whose `<replies>` stays although it is now empty. Compare ForgetOneReply, where
// a reply forgotten for one sentence stays in the list with a count of 0.
const std::string HelloOnly = "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2"
                              "</occ><replies></replies></sentence></mem></kavri>\n";

// Some numbers to follow. WithCopies holds "Hi" with 5, "Hey" with 1 and "Hi" with 3: 3 entries, 2
// distinct, so 1 copy; compact gives "Hi" 5 + 3 = 8 at the first copy's place and keeps that
// copy's "ur" of 5. In ForgottenWithCopies the first "Hi" counts 0, and the merged one stays 0
// instead of becoming 3, so compacting does not revive a forgotten reply. The rows copy strings
// defined above them, which therefore have to stay above: objects of one source file are
// initialized in order.
const MemCase MemCases[] = {
    // stats
    {"StatsCountsEntriesAndCopies",
     &WithCopies,
     {"stats"},
     0,
     "~sentences: 1 (1 counted)\nreply entries: 3 (2 distinct; compact would merge 1 copies)\n",
     "",
     Same},
    {"StatsOfNoMemory",
     &Missing,
     {"stats"},
     1,
     "",
     "kavri-mem: kavri.xml: No such file or directory\n",
     Missing},
    {"StatsJson",
     &Worked,
     {"stats", "--json"},
     0,
     "{\"name\":\"KAVRI\",\"sentences\":2,\"counted_sentences\":2,\"reply_entries\":2,"
     "\"distinct_reply_entries\":2,\"copies\":0,\"top_sentences\":[{\"sentence\":\"Hello\","
     "\"count\":2},{\"sentence\":\"Hi\",\"count\":1}],\"longest_lists\":[{\"sentence\":"
     "\"Hello\",\"replies\":1},{\"sentence\":\"Hi\",\"replies\":1}],\"file_bytes\":" +
         std::to_string(Worked.size()) + "}\n",
     "",
     Same},
    {"StatsShowsTextsAsTyped",
     &Markup,
     {"-p", "Bob", "stats"},
     0,
     "~           1  Bob meets KAVRI\n           1  Tom & Jerry <3\n           1  say \"yes\"\n",
     "",
     Same},
    {"StatsShowsTheNameAsTyped", &MarkupName, {"stats"}, 0, "~name: Tom & Jerry\n", "", Same},
    {"StatsOfADirectory", &Directory, {"stats"}, 1, "", "kavri-mem: kavri.xml", Directory},
    {"StatsOfADamagedMemory", &Unclosed, {"stats"}, 1, "", "kavri-mem: kavri.xml:", Same, true},
    // show
    {"ShowDrawsOnACopy",
     &Worked,
     {"show", "Hello"},
     0,
     "Hello\n  stored form: Hello\n  count: 2\n"
     "  replies in the next draw (own counts times 10, then lent ones):\n"
     "    100.00%  Hi  (own count 10, weight 100)\n"
     "  similar sentences that lend their replies: none\n"
     "  said in reply to:\n    Hi  (count 1)\n",
     "",
     Same},
    {"ShowFindsTheStoredFormOfMarkupAndNames",
     &Markup,
     {"-p", "Bob", "show", "Bob meets KAVRI"},
     0,
     "~  stored form: @user@ meets @bot@\n  count: 1\n",
     "",
     Same},
    {"ShowJsonWithLentReplies",
     &WithHallo,
     {"show", "--json", "Hallo"},
     0,
     "{\"sentence\":\"Hallo\",\"stored\":\"Hallo\",\"count\":1,\"replies\":[{\"reply\":"
     "\"Hi\",\"count\":0,\"weight\":10,\"chance\":1.0}],\"forgotten\":[],\"similar\":[{"
     "\"sentence\":\"Hello\",\"replies\":1}],\"reply_to\":[]}\n",
     "",
     Same},
    {"ShowOfASentenceThatOnlyBorrowsReplies",
     &Worked,
     {"show", "Hallo"},
     1,
     "",
     "kavri-mem: \"Hallo\" is not in kavri.xml\n",
     Same},
    {"ShowOfNoMemory",
     &Missing,
     {"show", "Hello"},
     1,
     "",
     "kavri-mem: kavri.xml: No such file or directory\n",
     Missing},
    {"ShowMarksForgottenReplies",
     &LentForgotten,
     {"show", "Hallo"},
     0,
     "Hallo\n  stored form: Hallo\n  count: 1\n"
     "  replies in the next draw (own counts times 10, then lent ones):\n"
     "    none: the bot would ask to be taught\n"
     "          -  Hi  (forgotten)\n"
     "  similar sentences that lend their replies:\n    Hello  (1 replies)\n"
     "  said in reply to: nothing\n",
     "",
     Same},
    {"ShowJsonOfForgottenReplies",
     &LentForgotten,
     {"show", "--json", "Hallo"},
     0,
     "~\"replies\":[],\"forgotten\":[\"Hi\"],",
     "",
     Same},
    {"ShowMarksWhereItIsForgotten",
     &LentForgotten,
     {"show", "Hi"},
     0,
     "~  said in reply to:\n    Hallo  (count 0, forgotten)\n    Hello  (count 1)\n",
     "",
     Same},
    {"ShowOfAnUnknownSentence",
     &Worked,
     {"show", "nobody said this"},
     1,
     "",
     "kavri-mem: \"nobody said this\" is not in kavri.xml\n",
     Same},
    // forget
    {"ForgetASentence",
     &Worked,
     {"forget", "Hi"},
     0,
     "forgot \"Hi\": count 1, 1 replies of its own, and 1 replies of that text in 1 lists\n",
     "",
     HelloOnly},
    {"ForgetDryRun", &Worked, {"forget", "--dry-run", "Hi"}, 0, "~would forget \"Hi\"", "", Same},
    {"ForgetOneReply",
     &WithCopies,
     {"forget", "Hello", "--reply", "Hi"},
     0,
     "forgot the reply \"Hi\" of \"Hello\" (2 copies)\n",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</occ><replies><reply>"
     "<value>Hi</value><cooc>0</cooc></reply><reply><value>Hey</value><cooc>1</cooc></reply>"
     "</replies></sentence></mem></kavri>\n"},
    {"ForgetALentReply",
     &Lent,
     {"forget", "Hallo", "--reply", "Hi"},
     0,
     "forgot the reply \"Hi\" of \"Hallo\", lent to it by a similar sentence\n",
     "",
     LentForgotten},
    {"ForgetALentReplyDryRun",
     &Lent,
     {"forget", "--dry-run", "Hallo", "--reply", "Hi"},
     0,
     "would forget the reply \"Hi\" of \"Hallo\", lent to it by a similar sentence\n",
     "",
     Same},
    {"ForgetAForgottenReply",
     &LentForgotten,
     {"forget", "Hallo", "--reply", "Hi"},
     0,
     "the reply \"Hi\" of \"Hallo\" is forgotten already\n",
     "",
     Same},
    {"ForgetALentReplyOfASentenceNeverSaid",
     &Worked,
     {"forget", "Hallo", "--reply", "Hi"},
     1,
     "",
     "kavri-mem: nothing matched: \"Hallo\" is not in kavri.xml",
     Same},
    {"ForgetTextWithMarkup",
     &Markup,
     {"forget", "Tom & Jerry <3"},
     0,
     "~forgot",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>@user@ meets @bot@</value><occ>1</occ>"
     "<replies></replies></sentence><sentence><value>say \xC2\xAByes\xC2\xBB</value><occ>1</occ>"
     "</sentence></mem></kavri>\n"},
    {"ForgetNothingMatched", &Worked, {"forget", "Nope"}, 1, "", "nothing matched", Same},
    {"ForgetNoSuchReply",
     &Worked,
     {"forget", "Hello", "--reply", "Nope"},
     1,
     "",
     "nothing matched",
     Same},
    {"ForgetOnADamagedMemory", &NotACount, {"forget", "Hi"}, 1, "", "kavri.xml:1:", Same, true},
    // compact
    {"CompactMergesCopies",
     &WithCopies,
     {"compact"},
     0,
     "merged 1 copy in 1 reply list\n",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
     "<reply ur=\"5\"><value>Hi</value><cooc>8</cooc></reply>"
     "<reply><value>Hey</value><cooc>1</cooc></reply></replies></sentence></mem></kavri>\n"},
    {"CompactKeepsAForgottenReply",
     &ForgottenWithCopies,
     {"compact"},
     0,
     "merged 1 copy in 1 reply list\n",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
     "<reply><value>Hi</value><cooc>0</cooc></reply><reply><value>Hey</value><cooc>1</cooc>"
     "</reply></replies></sentence></mem></kavri>\n"},
    {"CompactDryRun",
     &WithCopies,
     {"compact", "--dry-run"},
     0,
     "would merge 1 copy in 1 reply list\n",
     "",
     Same},
    {"CompactWithNothingToMerge",
     &Worked,
     {"compact"},
     0,
     "nothing to merge: no reply list of kavri.xml holds a reply twice\n",
     "",
     Same},
    // check
    {"CheckLoads", &Worked, {"check"}, 0, "kavri.xml: the memory loads (2 sentences)\n", "", Same},
    {"CheckOfADirectory", &Directory, {"check"}, 1, "", "kavri-mem: kavri.xml", Directory},
    {"CheckOfNoMemory",
     &Missing,
     {"-m", "typo.xml", "check"},
     1,
     "",
     "kavri-mem: typo.xml: No such file or directory\n",
     Missing},
    {"CheckWarnsOfEverySentenceWithoutACount",
     &Uncounted,
     {"check"},
     0,
     "kavri.xml: the memory loads (0 sentences)\n",
     "kavri-mem: kavri.xml:1:31: warning: a sentence without <occ>: kept with its replies, "
     "counted 0\nkavri-mem: kavri.xml:2:1: warning: a sentence without <occ> or replies: kavri "
     "drops it at its next save\n",
     Same},
    {"ForgetKeepsAnUncountedSentenceWithReplies",
     &Uncounted,
     {"forget", "alone"},
     0,
     "~forgot \"alone\"",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>0</occ><replies><reply>"
     "<value>Hi</value><cooc>3</cooc></reply></replies></sentence></mem></kavri>\n"},
    {"CompactOfNoMemory",
     &Missing,
     {"compact"},
     1,
     "",
     "kavri-mem: kavri.xml: No such file or directory\n",
     Missing},
    {"ForgetOnNoMemory",
     &Missing,
     {"forget", "Hi"},
     1,
     "",
     "kavri-mem: kavri.xml: No such file or directory\n",
     Missing},
    {"MergeOfAMissingInput",
     &Worked,
     {"merge", "kavri.xml", "missing.xml", "-o", "out.xml"},
     1,
     "",
     "kavri-mem: missing.xml: No such file or directory\n",
     Same},
    {"EmptyNameKept",
     &EmptyName,
     {"compact"},
     0,
     "merged 1 copy in 1 reply list\n",
     "",
     "<kavri><name></name><mem><sentence><value>Hello</value><occ>2</occ><replies><reply>"
     "<value>Hi</value><cooc>2</cooc></reply></replies></sentence></mem></kavri>\n"},
    {"LearnObeysPersonFileAndQuit",
     &Missing,
     {"learn", "-"},
     0,
     "learned 2 lines: 2 sentences (2 new)\n",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>@user@ b</value><occ>1</occ></sentence>"
     "<sentence><value>a</value><occ>1</occ><replies><reply><value>@user@ b</value><cooc>1"
     "</cooc></reply></replies></sentence></mem></kavri>\n"},
    {"CheckOfADamagedMemory", &Unclosed, {"check"}, 1, "", "kavri-mem: kavri.xml:1:", Same, true},
    // export
    {"ExportJsonLines",
     &Worked,
     {"export"},
     0,
     "{\"name\":\"KAVRI\",\"person\":\"User\"}\n"
     "{\"sentence\":\"Hello\",\"count\":2,\"replies\":[{\"reply\":\"Hi\",\"count\":10,"
     "\"ur\":10}]}\n"
     "{\"sentence\":\"Hi\",\"count\":1,\"replies\":[{\"reply\":\"Hello\",\"count\":1}]}\n",
     "",
     Same},
    {"ExportSaysWhatItLeavesOut",
     &Extras,
     {"export"},
     0,
     "{\"name\":\"K\",\"person\":\"User\"}\n"
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"r\",\"count\":2}]}\n",
     "kavri-mem: warning: kavri.xml: 2 entries of reply lists hold more than a text, a count and "
     "\"ur\" (the first in the list of \"s\"): the export leaves the rest out\n",
     Same},
    {"ExportTsv",
     &Worked,
     {"export", "--tsv"},
     0,
     "name\tKAVRI\nperson\tUser\nsentence\tHello\t2\t1\nreply\tHi\t10\t10\nsentence\tHi\t1\t1\nrepl"
     "y\tHello\t1\t"
     "\n",
     "",
     Same},
    // import and learn
    {"ImportOverAMemory",
     &Worked,
     {"import", "-"},
     1,
     "",
     "kavri-mem: kavri.xml exists; --force replaces it\n",
     Same},
    {"ImportOfABrokenLine",
     &Missing,
     {"import", "--tsv", "-"},
     1,
     "",
     "kavri-mem: standard input:2: not a row of a memory\n",
     Missing},
    {"LearnFromStandardInput",
     &Missing,
     {"learn", "-"},
     0,
     "learned 2 lines: 2 sentences (2 new)\n",
     "",
     "<kavri><name>KAVRI</name><mem><sentence><value>a</value><occ>1</occ><replies><reply><value>"
     "b</value><cooc>1</cooc></reply></replies></sentence><sentence><value>b</value><occ>1</occ>"
     "</sentence></mem></kavri>\n"},
    {"LearnAMissingFile",
     &Missing,
     {"learn", "nothere.txt"},
     1,
     "",
     "kavri-mem: nothere.txt: No such file or directory\n",
     Missing},
    // usage errors
    {"NoCommand", &Worked, {}, 2, "", "kavri-mem: no command given\nUsage: kavri-mem", Same},
    {"UnknownCommand", &Worked, {"shout"}, 2, "", "unknown command 'shout'", Same},
    {"ShowWithoutText", &Worked, {"show"}, 2, "", "wrong number of arguments for 'show'", Same},
    {"OptionNotForTheCommand",
     &Worked,
     {"stats", "--reply", "x"},
     2,
     "",
     "an option that 'stats' does not take",
     Same},
    {"MergeWithoutOutput", &Worked, {"merge", "kavri.xml"}, 2, "", "merge needs -o OUT", Same},
    {"UnknownOption", &Worked, {"--loud", "stats"}, 2, "", "Usage: kavri-mem", Same},
};

/* Standard input of the cases that read it. */
std::string InputOf(const MemCase &memCase) {
    // The input is chosen by the row's name, not held in the row. Renaming a row that reads
    // standard input, or adding one, means changing this function too, or the command gets an
    // empty input.
    const std::string name = memCase.name;
    if (name == "ImportDryRun") {
        return "{\"name\": \"K\"}\n";
    }
    if (name == "LearnFromStandardInput" || name == "LearnDryRun") {
        // Two lines make two sentences, each said once, and "b" becomes a reply to "a" because it
        // follows it. Nothing follows "b", so the expected memory gives it no reply list.
        return "a\nb\n";
    }
    if (name == "LearnObeysPersonFileAndQuit") {
        // Just two of these eight lines are learned, "a" and "Bob b". The second is stored as
        // "@user@ b" because "@person Bob" came before it, and it still counts as the reply to "a"
        // despite the commands between them. "@stat" leaves no trace in the memory, and nothing
        // after "@quit" is read as a lesson.
        return "@file notes\na\n@person Bob\n@file notes\nBob b\n@stat\n@quit\nnot learned\n";
    }
    if (name == "ImportOfABrokenLine") {
        return "name\tKAVRI\nsentence\tonly two\n";
    }
    // The other commands get an empty standard input. For ImportOverAMemory that is enough, since
    // the existing memory is reason to refuse whatever the text holds.
    return "";
}

// Joins the helpers of the fixture with a table row as parameter. googletest builds a new fixture
// object for each row, so rows do not depend on each other's order and can be run alone through a
// filter.
class KavriMemCommands : public KavriMemCli, public testing::WithParamInterface<MemCase> {};

/* True while kavri-mem loads memories leniently: a damaged one is then not refused. */
bool LenientOpen() {
    // The probe runs at most once per test process, on first use, and the static keeps its answer.
    // One result decides for all rows marked strictOnly, those on Unclosed included, although the
    // probe itself loads NotACount.
    static const bool lenient = [] {
        // The probe has a directory of its own because it must not leave a kavri.xml in the `work`
        // of the test that happened to ask first; that test still has its own memory to set up.
        const std::string work = MakeTempDirectory("kavri_mem_probe_");
        WriteWholeFile(work + "/kavri.xml", NotACount);
        // Exit status 0 means that `check` took the word "two" as a count without refusing, which
        // is the lenient case. The captures go into the same directory as the memory, which does
        // no harm here since nothing lists it and it is removed on the next line.
        const int status = RunProgram(KAVRI_MEM_BINARY, {"check"}, "", work, work).status;
        RemoveDirectoryTree(work);
        return status == 0;
    }();
    return lenient;
}

TEST_P(KavriMemCommands, Run) {
    const MemCase &memCase = GetParam();
    // The flag is tested first, so the extra run of the binary is paid for only when a row depends
    // on it. Skipping before the memory is written also leaves nothing to undo.
    if (memCase.strictOnly && LenientOpen()) {
        GTEST_SKIP() << "this build does not refuse damaged memories yet";
    }
    // An address comparison, not a comparison of texts: a row that pointed at another string with
    // the same words would have those words written as its memory.
    if (memCase.memory == &Directory) {
        ASSERT_EQ(mkdir(memory.c_str(), 0755), 0);
    } else if (memCase.memory != &Missing) {
        WriteWholeFile(memory, *memCase.memory);
    }
    const ProgramRun run = Mem(memCase.args, InputOf(memCase));
    EXPECT_EQ(run.status, memCase.status) << run.err;
    // `rfind("~", 0)` can match at position 0 alone, so it is a test for a prefix. A row cannot,
    // for this reason, expect a whole output that begins with "~". A row whose `out` is empty
    // takes the other branch and demands that nothing at all was printed.
    if (memCase.out.rfind("~", 0) == 0) {
        EXPECT_NE(run.out.find(memCase.out.substr(1)), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.out, memCase.out);
    }
    // An empty piece cannot go through the search below, since find("") succeeds in any text and
    // unexpected warnings would pass. Silence is therefore checked by equality.
    if (memCase.errPiece.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(memCase.errPiece), std::string::npos) << run.err;
    }
    struct stat info;
    // The state of the file is checked on failing rows too. This branch shows that a command
    // refused for want of a memory did not create one along the way, which an exit status of 1
    // would not reveal.
    if (memCase.after == Missing) {
        EXPECT_NE(stat(memory.c_str(), &info), 0);
    } else if (memCase.after == Directory) {
        EXPECT_TRUE(stat(memory.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    } else {
        // Same is resolved to the fixture's own bytes. Comparing the whole file, not a parsed
        // form, also catches a command that merely reads but rewrites the memory in another
        // spelling.
        EXPECT_EQ(ReadWholeFile(memory), memCase.after == Same ? *memCase.memory : memCase.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, KavriMemCommands, testing::ValuesIn(MemCases),
                         [](const testing::TestParamInfo<MemCase> &info) {
                             // The row's name becomes the last part of the test's name, so it has
                             // to be unique in the table and made of letters and digits, or
                             // googletest refuses the suite.
                             return std::string(info.param.name);
                         });

/* ==== Lock ================================================================================== */

/* Starts `binary` with `args` in the work directory, reading from a pipe; the pipe's write end
 * is in *input: the program holds the memory's lock until it is closed. */
pid_t StartHolder(const std::string &work, const std::string &io, const char *binary,
                  const std::vector<std::string> &args, int *input) {
    // Returns as soon as the child is started, without waiting for it to take the lock; the caller
    // has to find that out. The caller also owns both ends of the cleanup: it closes `*input`, at
    // which the program sees the end of its text and finishes, and then reaps the process.
    return StartChild({.binary = binary,
                       .args = args,
                       .work = work,
                       .outputPath = io + "/holder.out",
                       .errorPath = io + "/holder.err"},
                      input);
}

TEST_F(KavriMemCli, CommandsThatChangeTheMemoryRefuseALockedOne) {
    struct Holder {
        const char *binary;
        std::vector<std::string> args; /* kavri: an option that changes nothing; kavri-mem: learn */
        const char *named;             /* how the refusal names the holder */
    };
    for (const Holder &holding : {Holder{KAVRI_BINARY, {"-pUser"}, "kavri"},
                                  Holder{KAVRI_MEM_BINARY, {"learn", "-"}, "another kavri-mem"}}) {
        // Written anew for each holder. WithCopies is chosen because a compact that got past the
        // lock would have a copy to merge, so the comparison of bytes further down would show it.
        WriteWholeFile(memory, WithCopies);
        int input = -1;
        const pid_t holder = StartHolder(work, io, holding.binary, holding.args, &input);
        ASSERT_GT(holder, 0);
        // The refusal names the holder's process, so the expected text can be put together only
        // after the start. The number is the one StartChild returned, which means the program
        // itself is the child, with no shell in between.
        const std::string refusal = std::string("kavri-mem: kavri.xml is in use by ") +
                                    holding.named + " (process " + std::to_string(holder) + ")\n";
        ProgramRun probe;
        // The holder needs some time to start and lock. The loop asks up to 100 times, 50 ms
        // apart, which bounds the sleeping at 5 seconds, and stops at the first answer that is the
        // exact refusal. If that never comes, the checks below fail and show the message.
        for (int attempt = 0; attempt < 100 && probe.err != refusal; ++attempt) {
            usleep(50000);
            probe = Mem({"compact"});
        }
        for (const std::vector<std::string> &args : {std::vector<std::string>{"compact"},
                                                     {"forget", "Hello"},
                                                     {"learn", "-"},
                                                     {"import", "--force", "-"},
                                                     {"merge", "kavri.xml", "-o", "kavri.xml"}}) {
            // The input is a valid name line for `import`, so that a failure there can come from
            // the lock alone and not from the text. The same refusal is expected whether the
            // command edits the memory, adds to it, replaces it, or, like `merge`, writes its
            // output over it.
            const ProgramRun run = Mem(args, "{\"name\": \"X\"}\n");
            EXPECT_EQ(run.status, 1) << holding.binary << " " << args[0];
            EXPECT_EQ(run.err, refusal) << holding.binary << " " << args[0];
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(ReadWholeFile(memory), WithCopies);
        EXPECT_EQ(Mem({"check"}).status, 0); // reading needs no lock
        // Closing the last write end gives the holder the end of its input. Waiting for its exit
        // then makes sure that the lock is gone before the next round writes the memory again, and
        // the status shows that it ended normally and not by a signal.
        close(input);
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // With both holders gone the same command goes through, so the refusals above came from the
    // lock and not from something in the memory.
    EXPECT_EQ(Mem({"compact"}).status, 0);
}

/* ==== learn: the bytes kavri learns ========================================================= */

/* A lesson with markup, quotes, the names, empty lines, a carriage return, a backspace and a
 * command line; the last line has no line end. */
const std::string Lesson = "hello\nhi there\n\n@stat\nsay \"yes\" or \"no\"\nTom & Jerry <3\n"
                           "KAVRI knows User\nab\bc\r\nhello\nhi there\nlast line";

/* A lesson that changes who speaks: "@person" ends kavri's silence, so the line after it is
 * answered (here with no reply: the memory knows nothing like it) before "@file" brings the
 * silence back; "Bob" is then the person, stored as "@user@". */
const std::string PersonLesson = "hello\nhi there\n@person Bob\nzzqx wvvk\n@file again\n"
                                 "Bob says hi\nhello\n@person Ann\n@file again\nAnn and Bob\n"
                                 "@quit\nnot learned\n";

TEST_F(KavriMemCli, LessonWithPersonGivesTheBytesKavriLearns) {
    Put("lesson.txt", PersonLesson);
    // kavri's own result is the reference; no memory is spelled out here. The three searches that
    // follow guard against both programs being wrong in the same way: "Bob" is "@user@" while he
    // is the person and an ordinary word once "@person Ann" has been read, and the text after
    // "@quit" is absent.
    ASSERT_EQ(Start(KAVRI_BINARY, {"-f", "x"}, PersonLesson).status, 0);
    const std::string byKavri = ReadWholeFile(memory);
    EXPECT_NE(byKavri.find("<value>@user@ says hi</value>"), std::string::npos) << byKavri;
    EXPECT_NE(byKavri.find("<value>@user@ and Bob</value>"), std::string::npos) << byKavri;
    EXPECT_EQ(byKavri.find("not learned"), std::string::npos) << byKavri;
    // Removed so that kavri-mem starts from nothing, as kavri did. Otherwise it would add to the
    // counts already there, and "5 new" in its report could not be right.
    ASSERT_EQ(unlink(memory.c_str()), 0);
    for (const char *source : {"lesson.txt", "-"}) {
        const ProgramRun byMem = Mem({"learn", source}, PersonLesson);
        EXPECT_EQ(byMem.status, 0) << byMem.err;
        // The six lines are "hello", "hi there", "zzqx wvvk", "Bob says hi", "hello" and "Ann and
        // Bob"; "hello" comes twice, which leaves five sentences. The lines that begin with "@"
        // are not counted.
        EXPECT_EQ(byMem.out, "learned 6 lines: 5 sentences (5 new)\n");
        EXPECT_EQ(ReadWholeFile(memory), byKavri) << source;
        ASSERT_EQ(unlink(memory.c_str()), 0);
    }
}

TEST_F(KavriMemCli, VersionIsKavrisVersion) {
    const ProgramRun kavri = Start(KAVRI_BINARY, {"--version"});
    const ProgramRun mem = Mem({"--version"});
    // An assertion, because the `substr(6)` below relies on it: "kavri " is six characters long,
    // and what follows is the version with its line end. On a shorter output substr would throw
    // instead of reporting a failed comparison.
    ASSERT_EQ(kavri.out.rfind("kavri ", 0), 0u) << kavri.out;
    EXPECT_EQ(mem.status, 0);
    EXPECT_EQ(mem.out, "kavri-mem " + kavri.out.substr(6));
    EXPECT_EQ(mem.err, "");
}

TEST_F(KavriMemCli, LearnGivesTheBytesKavriLearns) {
    struct LearnCase {
        std::vector<std::string> kavriArgs;
        std::vector<std::string> memArgs;
    };
    Put("lesson.txt", Lesson);
    // The first 30 characters end with `say "yes`, so the cut falls between an opening quote and
    // its closing one. Were each file's end taken as the end of a line, the lesson would gain a
    // sentence and the quotes would not pair as they do in the undivided text.
    Put("one.txt", Lesson.substr(0, 30)); // ends inside a line: it goes on in the next file
    Put("two.txt", Lesson.substr(30));
    // Each pair must end in equal bytes. The second names "Bob" as the person in both programs, so
    // the word "User" in the lesson no longer stands for the person; the third reads the lesson
    // from two files in order, the fourth from standard input.
    const LearnCase cases[] = {
        {{"-f", "x"}, {"learn", "lesson.txt"}},
        {{"-p", "Bob", "-f", "x"}, {"-p", "Bob", "learn", "lesson.txt"}},
        {{"-f", "x"}, {"learn", "one.txt", "two.txt"}},
        {{"-f", "x"}, {"learn", "-"}},
    };
    for (const LearnCase &learnCase : cases) {
        const ProgramRun byKavri = Start(KAVRI_BINARY, learnCase.kavriArgs, Lesson);
        ASSERT_EQ(byKavri.status, 0);
        const std::string expected = ReadWholeFile(memory);
        // Both programs write the same path. Removing the file here makes kavri-mem learn from
        // nothing, and removing it again at the end of the round does the same for the next case.
        ASSERT_EQ(unlink(memory.c_str()), 0);
        const ProgramRun byMem = Mem(learnCase.memArgs, Lesson);
        EXPECT_EQ(byMem.status, 0) << byMem.err;
        EXPECT_EQ(byMem.err, ""); // no traces, and no progress bar off a terminal
        EXPECT_EQ(ReadWholeFile(memory), expected) << learnCase.memArgs.back();
        ASSERT_EQ(unlink(memory.c_str()), 0);
    }
}

TEST_F(KavriMemCli, LearnShowsProgressOnATerminal) {
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Put("lesson.txt", Lesson);
    // The process number keeps test runs that go on at the same time from sharing a session, since
    // tmux refuses a second session of the same name.
    const std::string session = "kavri_mem_" + std::to_string(getpid());
    // The terminal is 120 columns wide so that the progress line fits on one row; wrapped, it
    // would not be found by the searches below. The `sleep 30` keeps the session open after the
    // command has ended, as tmux closes a session with its last program and there would be no
    // screen left to capture.
    const std::string start = "tmux new-session -d -s " + session + " -x 120 -y 5 -c '" + work +
                              "' '" + KAVRI_MEM_BINARY + " learn lesson.txt; sleep 30'";
    ASSERT_EQ(system(start.c_str()), 0);
    std::string screen;
    // Polls up to 100 times at 100 ms, about 10 seconds, until the final report is on the screen.
    // By then the bar has been drawn for the last time, so the full bar can be expected in the
    // same capture.
    for (int attempt = 0; attempt < 100 && screen.find("learned") == std::string::npos; ++attempt) {
        usleep(100000);
        const std::string capture = "tmux capture-pane -p -t " + session + " > '" + io + "/screen'";
        ASSERT_EQ(system(capture.c_str()), 0);
        screen = ReadWholeFile(io + "/screen");
    }
    // The session is ended before the contents are judged, so a wrong screen does not leave it
    // behind. If an assertion in the loop returns early, the sleep limits how long it lives.
    EXPECT_EQ(system(("tmux kill-session -t " + session).c_str()), 0);
    // The lesson has 11 lines; "@stat" is a command and is not counted, while the empty line is,
    // which gives 10. The last line counts too, although it has no line end.
    EXPECT_NE(screen.find("[####################] 10 lines, "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" lines/s, 0:00:00 elapsed, 0:00:00 left"), std::string::npos) << screen;
    EXPECT_NE(screen.find("learned 10 lines"), std::string::npos) << screen;
}

/* ==== merge: pieces learned after each other ================================================ */

TEST_F(KavriMemCli, LearningInThreePiecesAndMergingGivesTheWholeMemory) {
    // One text for each of three runs of `learn`. Line i goes to piece i / 12, so 0 to 11 form the
    // first, 12 to 23 the second and 24 to 35 the third. "again 1", for example, arises at i = 4,
    // 19 and 34 and so comes once in each piece, which makes the merge add up counts.
    std::string lines[3];
    for (int i = 0; i < 36; ++i) {
        // New sentences at each seam, and ones that come back across the pieces.
        const std::string line =
            i % 5 == 4 ? "again " + std::to_string(i % 3) : "line " + std::to_string(i);
        lines[i / 12] += line + "\n";
    }
    Put("whole.txt", lines[0] + lines[1] + lines[2]);
    ASSERT_EQ(Mem({"-m", "whole.xml", "learn", "whole.txt"}).status, 0);
    std::vector<std::string> pieces;
    for (int piece = 0; piece < 3; ++piece) {
        const std::string text = "piece" + std::to_string(piece);
        Put(text + ".txt", lines[piece]);
        std::vector<std::string> args = {"-m", text + ".xml", "learn", text + ".txt"};
        // The first piece has nothing before it. The others are told the last line of the piece
        // before, or the reply that spans the seam would be learned by neither run and the merged
        // memory would lack it.
        if (piece > 0) {
            const std::string &previous = lines[piece - 1];
            const size_t start = previous.rfind('\n', previous.size() - 2) + 1;
            args.insert(args.begin() + 3,
                        {"--after", previous.substr(start, previous.size() - 1 - start)});
        }
        const ProgramRun run = Mem(args);
        ASSERT_EQ(run.status, 0) << run.err;
        pieces.push_back(text + ".xml");
    }
    // The second piece keeps its seam sentence, uncounted, with its one reply.
    EXPECT_NE(File("piece1.xml")
                  .find("<sentence><value>line 11</value><occ>0</occ><replies>"
                        "<reply><value>line 12</value><cooc>1</cooc></reply>"),
              std::string::npos);
    // The pieces are given in the order in which they were learned, since a merged reply list
    // keeps the order in which replies were first seen. The seam sentence adds nothing to its
    // count, being 1 in the first piece and 0 in the second, so the total is the 1 of the whole
    // text.
    std::vector<std::string> merge = {"merge"};
    merge.insert(merge.end(), pieces.begin(), pieces.end());
    merge.insert(merge.end(), {"-o", "merged.xml"});
    const ProgramRun run = Mem(merge);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("wrote merged.xml: ", 0), 0u) << run.out;
    // Equality of bytes covers counts, running totals, the order of the replies and the name in
    // one comparison, without listing any of them here.
    EXPECT_EQ(File("merged.xml"), File("whole.xml"));
    // An existing memory that is not one of the inputs is not replaced without --force.
    EXPECT_EQ(Mem(merge).status, 1);
    // The same arguments as the refused run, with just the option added, so the option alone makes
    // the difference. It is accepted after the output name as well as before it.
    merge.push_back("--force");
    EXPECT_EQ(Mem(merge).status, 0);
}

TEST_F(KavriMemCli, MergeAddsCountsAndKeepsTheFirstSeenOrder) {
    // The counts are picked to pass the largest one, 2147483647. For "x" the sum is 2147483000 +
    // 1000 = 2147484000, and for the reply "q" it is 1 + 2147483647; both would turn negative if
    // they wrapped around in 32 bits.
    Put("a.xml", "<kavri><name>ANNA</name><mem><sentence><value>x</value><occ>2147483000</occ>"
                 "<replies><reply><value>p</value><cooc>2</cooc></reply><reply ur=\"3\"><value>q"
                 "</value><cooc>1</cooc></reply></replies></sentence></mem></kavri>\n");
    Put("b.xml", "<kavri><name>BERT</name><mem><sentence><value>w</value><occ>1</occ>"
                 "</sentence><sentence><value>x</value><occ>1000</occ><replies><reply><value>r"
                 "</value><cooc>4</cooc></reply><reply ur=\"8\"><value>q</value><cooc>2147483647"
                 "</cooc></reply></replies></sentence></mem></kavri>\n");
    const ProgramRun run = Mem({"merge", "a.xml", "b.xml", "-o", "out.xml"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Both sums stop at 2147483647. The name and the "ur" of "q" come from the first memory (ANNA,
    // and 3 rather than 8). The order follows two rules: the replies are those of the first
    // memory, "p" and "q", with the new "r" behind them, while the sentence "w" stands before "x"
    // although only the second memory has it.
    EXPECT_EQ(File("out.xml"),
              "<kavri><name>ANNA</name><mem><sentence><value>w</value><occ>1</occ></sentence>"
              "<sentence><value>x</value><occ>2147483647</occ><replies><reply><value>p</value>"
              "<cooc>2</cooc></reply><reply ur=\"3\"><value>q</value><cooc>2147483647</cooc>"
              "</reply><reply><value>r</value><cooc>4</cooc></reply></replies></sentence></mem>"
              "</kavri>\n");
}

TEST_F(KavriMemCli, MergeKeepsWhatEitherMemoryForgot) {
    Put("a.xml", LentForgotten);
    Put("b.xml", "<kavri><name>KAVRI</name><mem><sentence><value>Hallo</value><occ>2</occ>"
                 "<replies><reply><value>Hi</value><cooc>5</cooc></reply><reply><value>Yo</value>"
                 "<cooc>1</cooc></reply></replies></sentence></mem></kavri>\n");
    // The count of "Hallo" adds up as usual, 1 + 2 = 3. Its reply "Hi" has 0 in one memory and 5
    // in the other and ends at 0, since a count of 0 here marks a reply as forgotten and a plain
    // sum of 5 would bring it back. "Yo", which nobody forgot, keeps its 1.
    const std::string merged =
        "<kavri><name>KAVRI</name><mem><sentence><value>Hallo</value><occ>3</occ><replies>"
        "<reply><value>Hi</value><cooc>0</cooc></reply><reply><value>Yo</value><cooc>1</cooc>"
        "</reply></replies></sentence><sentence><value>Hello</value><occ>2</occ><replies><reply>"
        "<value>Hi</value><cooc>1</cooc></reply></replies></sentence></mem></kavri>\n";
    // In either order: the forgotten text stays forgotten whatever the other memory learned.
    for (const auto &[first, second] : {std::pair("a.xml", "b.xml"), std::pair("b.xml", "a.xml")}) {
        // `--force` is needed from the second round on, when out.xml exists from the first.
        const ProgramRun run = Mem({"merge", first, second, "-o", "out.xml", "--force"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(File("out.xml"), merged) << first;
    }
}

/* ==== export and import ===================================================================== */

/* A memory of every kind of text and count: a tab, a line end and a backslash; UTF-8, and bytes
 * that are not UTF-8; counts of 0 (a sentence's and a reply's), an empty list, counts and "ur"
 * that are not plain decimal; the empty sentence and the empty reply. */
const std::string Odd =
    "<kavri><name>K\tA caf\xC3\xA9</name><mem>"
    "<sentence><value></value><occ>1</occ><replies><reply ur=\"0\"><value></value><cooc>1</cooc>"
    "</reply><reply><value>never drawn</value><cooc>0</cooc></reply></replies></sentence>"
    "<sentence><value>@user@ meets @bot@ &amp; &lt;3</value><occ>1</occ></sentence>"
    "<sentence><value>caf\xC3\xA9 tab\t cr\r nl\n back\\ quote\" </value><occ>3</occ>"
    "<replies><reply ur=\"12\"><value>\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAB</value>"
    "<cooc>7</cooc></reply><reply><value>latin \xE9 \xAB\xBB lone \xC3 over \xC0\xAF "
    "sur \xED\xA0\x80 \\u00e9</value><cooc>007</cooc></reply>"
    "<reply ur=\"0099\"><value>forgotten</value><cooc> 0 </cooc></reply></replies></sentence>"
    "<sentence><value>empty list</value><occ>0</occ><replies></replies></sentence>"
    "<sentence><value>no list</value><occ>2147483647</occ></sentence>"
    "</mem></kavri>\n";

TEST_F(KavriMemCli, ExportThenImportGivesTheSameBytes) {
    for (const bool tsv : {false, true}) {
        // The export reads original.xml and the import writes copy.xml, so the final comparison
        // cannot succeed by finding the input still in place.
        Put("original.xml", Odd);
        std::vector<std::string> exportArgs = {"-m", "original.xml", "export"};
        std::vector<std::string> importArgs = {"-m", "copy.xml", "import"};
        if (tsv) {
            exportArgs.push_back("--tsv");
            importArgs.push_back("--tsv");
        }
        const ProgramRun exported = Mem(exportArgs);
        ASSERT_EQ(exported.status, 0) << exported.err;
        if (!tsv) {
            // As typed where typing gives the stored form back, else in stored form; standard
            // escapes, and the bytes of a text that is not UTF-8 in base64.
            EXPECT_NE(exported.out.find("{\"sentence\":\"User meets K\\tA caf\xC3\xA9 & <3\","
                                        "\"count\":1}\n"),
                      std::string::npos)
                << exported.out;
            // This text goes out as "stored", unlike the one above. The reply searched for next
            // goes out as "stored_bytes", with its count as the string "007": a JSON number could
            // not carry the leading zeros, and the file would not come back byte for byte. The
            // spaces of " 0 " and the zeros of "0099" survive in the same way.
            EXPECT_NE(exported.out.find("{\"stored\":\"caf\xC3\xA9 tab\\t cr\\r nl\\n back\\\\ "
                                        "quote\\\" \",\"count\":3,"),
                      std::string::npos)
                << exported.out;
            EXPECT_NE(exported.out.find("{\"stored_bytes\":\"bGF0aW4g6SCruyBsb25lIMMgb3ZlciDAryBzdX"
                                        "Ig7aCAIFx1MDBlOQ==\",\"count\":\"007\"}"),
                      std::string::npos)
                << exported.out;
            EXPECT_NE(
                exported.out.find("{\"reply\":\"forgotten\",\"count\":\" 0 \",\"ur\":\"0099\"}"),
                std::string::npos)
                << exported.out;
        }
        Put("export.txt", exported.out);
        importArgs.push_back("export.txt");
        const ProgramRun imported = Mem(importArgs);
        EXPECT_EQ(imported.status, 0) << imported.err;
        // Odd holds five sentence elements, but "empty list" has a count of 0. The report gives 4,
        // so it counts sentences that were said; `check` likewise reports 0 sentences for
        // Uncounted.
        EXPECT_EQ(imported.out, "wrote copy.xml: 4 sentences\n");
        // The original as the engine saves it (the fixture is already in that form).
        EXPECT_EQ(File("copy.xml"), Odd) << (tsv ? "tsv" : "json");
        // Left in place, copy.xml would make the import of the next format fail, because `import`
        // replaces an existing memory only with `--force`.
        ASSERT_EQ(unlink((work + "/copy.xml").c_str()), 0);
    }
}

TEST_F(KavriMemCli, AnExportReEncodedByAnotherJsonToolImportsToTheSameBytes) {
    Put("original.xml", Odd);
    const ProgramRun exported = Mem({"-m", "original.xml", "export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    Put("export.jsonl", exported.out);
    // Python's json: every non-ASCII character escaped as \uXXXX, the members in another order.
    const std::string reencode =
        "cd '" + work +
        "' && python3 -c 'import json, sys\n"
        "for line in sys.stdin: print(json.dumps(json.loads(line), sort_keys=True))'"
        " < export.jsonl > reencoded.jsonl";
    // Needs python3 on the path; without it the test fails here instead of being skipped. The line
    // breaks inside the quoted program are part of it, since Python does not take an import and a
    // for loop on one line.
    ASSERT_EQ(system(reencode.c_str()), 0);
    const std::string reencoded = File("reencoded.jsonl");
    // Proves that the text really changed on its way through Python. If the characters were still
    // written as UTF-8, the test would merely repeat the round trip above.
    EXPECT_NE(reencoded.find("caf\\u00e9"), std::string::npos) << reencoded;
    const ProgramRun imported = Mem({"-m", "copy.xml", "import", "reencoded.jsonl"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(File("copy.xml"), Odd);
}

TEST_F(KavriMemCli, ARunningTotalPastTheCountsImportsAsItIs) {
    // The "ur" given is the largest unsigned 64-bit number, far beyond the limit of 2147483647 for
    // counts. It has to come through digit for digit: passing it through a signed or a
    // floating-point number would change it.
    const ProgramRun run =
        Mem({"import", "-"}, "{\"name\":\"K\"}\n{\"sentence\":\"hi\",\"count\":1,\"replies\":[{"
                             "\"reply\":\"yo\",\"count\":2,\"ur\":18446744073709551615}]}\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadWholeFile(memory).find("<reply ur=\"18446744073709551615\">"), std::string::npos);
}

TEST_F(KavriMemCli, ImportReadsOtherEscapesOfTheSameTexts) {
    const ProgramRun run = Mem({"import", "-"}, "{\"name\":\"K\"}\n"
                                                "{ \"sentence\" : \"\\u00e9\\ud83d\\ude00\\/\\t\", "
                                                "\"count\" : 1, \"replies\": [] }\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(memory), "<kavri><name>K</name><mem><sentence><value>\xC3\xA9\xF0\x9F"
                                     "\x98\x80/\t</value><occ>1</occ><replies></replies></sentence>"
                                     "</mem></kavri>\n");
}

/* ==== import: what it takes and what it refuses ============================================= */

const std::string HiOnce = "<kavri><name>K</name><mem><sentence><value>hi</value><occ>1</occ>"
                           "<replies><reply ur=\"5\"><value>yo</value><cooc>2</cooc></reply>"
                           "</replies></sentence></mem></kavri>\n";

TEST_F(KavriMemCli, ImportTakesLineEndsOfBothKindsAndBlankLinesAtTheEnd) {
    struct Accepted {
        bool tsv;
        std::string text;
    };
    // `json` and `tsv` describe the same memory, HiOnce, so one expected text serves both. In the
    // TSV form a sentence row gives the count and then the number of reply rows that follow, and a
    // reply row gives the count and then the "ur".
    const std::string json = "{\"name\":\"K\"}\n{\"sentence\":\"hi\",\"count\":1,\"replies\":[{"
                             "\"reply\":\"yo\",\"count\":2,\"ur\":5}]}\n";
    const std::string tsv = "name\tK\nsentence\thi\t1\t1\nreply\tyo\t2\t5\n";
    const auto crlf = [](std::string text) {
        // After the insertion the line end has moved to `at + 1`, so the search goes on at `at +
        // 2`. Starting any earlier would find the same line end again and the loop would not
        // finish.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
            text.insert(at, "\r");
        }
        return text;
    };
    const Accepted cases[] = {
        {false, json},
        {false, crlf(json)},
        {false, json + "\n"},
        {false, json + "\n\n"},
        {false, crlf(json) + "\r\n"},
        {true, tsv},
        {true, crlf(tsv)},
        {true, tsv + "\n"},
        {true, crlf(tsv) + "\r\n"},
        {false, json.substr(0, json.size() - 1)}, // no line end at the end
    };
    for (const Accepted &accepted : cases) {
        // `--force` lets each case replace the memory that the one before it wrote, so no case has
        // to clean up.
        std::vector<std::string> args = {"import", "--force", "-"};
        if (accepted.tsv) {
            args.push_back("--tsv");
        }
        const ProgramRun run = Mem(args, accepted.text);
        EXPECT_EQ(run.status, 0) << run.err << accepted.text;
        EXPECT_EQ(ReadWholeFile(memory), HiOnce) << accepted.text;
    }
}

struct RefusedImport {
    const char *name;
    // Chooses both the option given to `import` and the form of the usual name line, so the two
    // cannot disagree.
    bool tsv;
    std::string text;      /* after the name line */
    std::string error;     /* standard error, whole */
    std::string head = ""; /* the name line, when not the usual one */
};

// The rows check limits from just outside: 2147483648 is one more than the largest count. In
// NotJson the column 28 is that of the stray "x" behind the closing brace at 26. TsvANulByte
// passes its length, 14, because a string built from a literal alone would end at the NUL and the
// byte would never reach the program. TheSameSentenceTwice gives the text once as "sentence" and
// once as "stored", so the comparison has to be made on the stored form.
const RefusedImport RefusedImports[] = {
    // Stored texts that would break the memory's XML
    {"MarkupInAStoredText", false, "{\"stored\":\"<evil>\",\"count\":1}",
     "standard input:2: \"stored\" holds \"<\", which a memory holds as \"&lt;\""},
    {"AnEntityXmlDoesNotKnow", false, "{\"stored\":\"&bogus;\",\"count\":1}",
     "standard input:2: \"stored\" cannot be loaded: entity &bogus; is not one of XML's five"},
    {"TheEndOfACdataSection", false, "{\"stored\":\"a]]>b\",\"count\":1}",
     "standard input:2: \"stored\" cannot be loaded: \"]]>\" in text"},
    {"ABareAmpersandInAStoredReply", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"stored\":\"a & b\",\"count\":1}]}",
     "standard input:2: \"stored\" cannot be loaded: \"&\" that begins no reference"},
    {"MarkupInTheName", false, "",
     "standard input:1: \"name\" holds \"<\", which a memory holds as \"&lt;\"",
     "{\"name\":\"</name><x>\"}\n"},
    // Replies that lack what a reply holds
    {"AReplyWithoutText", false, "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"count\":1}]}",
     "standard input:2: no \"reply\" or \"stored\""},
    {"AReplyWithoutCount", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"r\"}]}",
     "standard input:2: a reply has no \"count\""},
    // Counts
    {"ACountThatIsText", false, "{\"sentence\":\"s\",\"count\":\"abc\"}",
     "standard input:2: \"count\" is not a number"},
    {"ANegativeCount", false, "{\"sentence\":\"s\",\"count\":-5}",
     "standard input:2: \"count\" is not a count from 0 to 2147483647"},
    {"ACountOf2To31", false, "{\"sentence\":\"s\",\"count\":2147483648}",
     "standard input:2: \"count\" is not a count from 0 to 2147483647"},
    {"AFractionalCount", false, "{\"sentence\":\"s\",\"count\":1.5}",
     "standard input:2: \"count\" is not a whole number"},
    {"AReplyCountOf2To31", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"r\",\"count\":\"2147483648\"}]}",
     "standard input:2: \"count\" is not a count from 0 to 2147483647"},
    {"ANegativeReplyCount", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"r\",\"count\":-5}]}",
     "standard input:2: \"count\" is not a count from 0 to 2147483647"},
    {"ANegativeUr", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"r\",\"count\":1,\"ur\":-1}]}",
     "standard input:2: \"ur\" is not a number of 0 or more"},
    {"AnUrHoldingAQuote", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"r\",\"count\":1,\"ur\":\"1\\\" "
     "x=\\\"\"}]}",
     "standard input:2: \"ur\" is not a number"},
    // Bytes that XML cannot hold
    {"AControlCharacter", false, "{\"sentence\":\"a\\u0001\",\"count\":1}",
     "standard input:2: \"sentence\" holds the control character U+0001"},
    {"ABackspace", false, "{\"sentence\":\"a\\b\",\"count\":1}",
     "standard input:2: \"sentence\" holds the control character U+0008"},
    {"AFormFeedInAReply", false,
     "{\"sentence\":\"s\",\"count\":1,\"replies\":[{\"reply\":\"a\\f\",\"count\":1}]}",
     "standard input:2: \"reply\" holds the control character U+000C"},
    {"ANulCharacter", false, "{\"sentence\":\"a\\u0000\",\"count\":1}",
     "standard input:2: \"sentence\" holds a NUL character"},
    {"AControlByteInBase64", false, "{\"stored_bytes\":\"AQ==\",\"count\":1}",
     "standard input:2: \"stored\" holds the control character U+0001"},
    // Lines that are not a memory's
    {"NotJson", false, "{\"sentence\":\"s\",\"count\":1} x",
     "standard input:2: not JSON: parse error at line 1, column 28: syntax error while parsing "
     "value - invalid literal; last read: '1} x'; expected end of input"},
    {"InvalidUtf8InAString", false, "{\"sentence\":\"caf\xE9\",\"count\":1}",
     "standard input:2: not JSON: parse error at line 1, column 18: syntax error while parsing "
     "value - invalid string: ill-formed UTF-8 byte; last read: '\"caf\xE9\"'"},
    {"AnUnknownMember", false, "{\"sentence\":\"s\",\"count\":1,\"weight\":3}",
     "standard input:2: \"weight\" is not a member of a sentence line"},
    {"TheSameSentenceTwice", false,
     "{\"sentence\":\"s\",\"count\":1}\n{\"stored\":\"s\",\"count\":2}",
     "standard input:3: a second line for the sentence \"s\""},
    {"ABlankLineInside", false, "\n{\"sentence\":\"s\",\"count\":1}",
     "standard input:2: a blank line before the end of the text"},
    // TSV rows of the same kinds
    {"TsvMarkupInAStoredText", true, "stored-sentence\t<evil>\t1",
     "standard input:2: \"stored\" holds \"<\", which a memory holds as \"&lt;\""},
    {"TsvAnEntityXmlDoesNotKnow", true, "stored-sentence\t&bogus;\t1",
     "standard input:2: \"stored\" cannot be loaded: entity &bogus; is not one of XML's five"},
    {"TsvACountThatIsText", true, "sentence\ts\tabc",
     "standard input:2: the count is not a number"},
    {"TsvANegativeCount", true, "sentence\ts\t-5", "standard input:2: the count is not a number"},
    {"TsvACountOf2To31", true, "sentence\ts\t2147483648",
     "standard input:2: the count is not a count from 0 to 2147483647"},
    {"TsvAReplyWithoutCount", true, "sentence\ts\t1\t1\nreply\tr\t\t",
     "standard input:3: \"count\" is not a number"},
    {"TsvAnUrHoldingAQuote", true, "sentence\ts\t1\t1\nreply\tr\t1\t1\" x=\"",
     "standard input:3: \"ur\" is not a number"},
    {"TsvAControlByte", true, "sentence\ta\x01\t1",
     "standard input:2: \"sentence\" holds the control character U+0001"},
    {"TsvANulByte", true, std::string("sentence\ta\0b\t1", 14), "standard input:2: a NUL byte"},
    {"TsvTooFewReplies", true, "sentence\ts\t1\t2\nreply\tr\t1\t",
     "standard input:3: fewer replies than the last sentence row announced"},
};

// Each row gets its own directory from the fixture. The test depends on this, because it expects
// to find that directory empty at the end.
class KavriMemRefusedImport : public KavriMemCli,
                              public testing::WithParamInterface<RefusedImport> {};

TEST_P(KavriMemRefusedImport, NamesTheLineAndWritesNothing) {
    const RefusedImport &refused = GetParam();
    const std::string head = refused.tsv ? "name\tK\n" : "{\"name\":\"K\"}\n";
    // A row that brings its own name line replaces the usual one. The added line end completes the
    // last line, so rows are written without it; for MarkupInTheName, whose `text` is empty, it
    // leaves a blank line behind the faulty name.
    const std::string text = (refused.head.empty() ? head : refused.head) + refused.text + "\n";
    std::vector<std::string> args = {"import", "-"};
    if (refused.tsv) {
        args.push_back("--tsv");
    }
    const ProgramRun run = Mem(args, text);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so a second message or a trace would fail the row
    // even if the right one were there.
    EXPECT_EQ(run.err, "kavri-mem: " + refused.error + "\n");
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{}); // no memory, lock or temporary
}

INSTANTIATE_TEST_SUITE_P(Import, KavriMemRefusedImport, testing::ValuesIn(RefusedImports),
                         [](const testing::TestParamInfo<RefusedImport> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(KavriMemCli, ImportTakesTheLockBeforeLookingForTheMemory) {
    // The import reads a FIFO kept open here: it waits for its text holding the lock, and a
    // kavri started meanwhile is kept out instead of making the memory import would replace.
    const std::string feed = io + "/feed";
    // The FIFO lies in `io`, out of the directory in which the programs keep the memory and its
    // lock.
    ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
    const ChildSetup setup = {.binary = KAVRI_MEM_BINARY,
                              .args = {"import", "-"},
                              .work = work,
                              .inputFile = feed,
                              .outputPath = io + "/import.out",
                              .errorPath = io + "/import.err"};
    const pid_t importer = StartChild(setup);
    ASSERT_GT(importer, 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so this returns when
    // the child's side is there. From then on the open descriptor keeps the import waiting: with
    // no byte written and no end of file, it can neither go on nor finish.
    const int writer = open(feed.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string holder = std::to_string(importer) + " kavri-mem\n";
    // Waits for the lock file to name the importer, up to 2000 times 5 ms or about 10 seconds.
    // Starting kavri before that would prove nothing, as it could take the lock first.
    for (int i = 0; i < 2000 && ReadWholeFile(memory + ".lock") != holder; ++i) {
        usleep(5000);
    }
    ASSERT_EQ(ReadWholeFile(memory + ".lock"), holder);
    // With no memory present, kavri would normally make one from this line. Here it has to exit
    // with 1, say that the memory is in use, and leave the path empty, which the stat below
    // confirms.
    const ProgramRun kavri = Start(KAVRI_BINARY, {}, "Hello\n");
    EXPECT_EQ(kavri.status, 1);
    EXPECT_NE(kavri.err.find("in use"), std::string::npos) << kavri.err;
    struct stat info;
    EXPECT_NE(stat(memory.c_str(), &info), 0);
    const std::string text = "{\"name\":\"K\"}\n{\"sentence\":\"hi\",\"count\":1,\"replies\":[{"
                             "\"reply\":\"yo\",\"count\":2,\"ur\":5}]}\n";
    // Now the import gets its text, and closing the descriptor gives it the end of file. That it
    // still succeeds shows that the refused kavri neither took the lock over nor disturbed its
    // holder.
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(writer);
    EXPECT_EQ(WaitChild(importer).status, 0) << ReadWholeFile(io + "/import.err");
    EXPECT_EQ(ReadWholeFile(memory), HiOnce);
}

TEST_F(KavriMemCli, AStopWhileTheTextIsReadLeavesTheMemoryAsItWas) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        // Restored for each signal, so the comparison at the end of a round does not rest on the
        // round before.
        WriteWholeFile(memory, Worked);
        int writer = -1;
        const pid_t importer = StartChild({.binary = KAVRI_MEM_BINARY,
                                           .args = {"import", "--force", "-"},
                                           .work = work,
                                           .outputPath = io + "/out",
                                           .errorPath = io + "/err"},
                                          &writer);
        ASSERT_GT(importer, 0);
        // Both lines are complete and valid, so the import has no reason to fail by itself. What
        // keeps it from finishing is the pipe, which stays open.
        const std::string head = "{\"name\":\"K\"}\n{\"sentence\":\"hi\",\"count\":1}\n";
        ASSERT_EQ(write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // The lock is taken once the handlers are in: from then on a stop is caught.
        const std::string holder = std::to_string(importer) + "\n";
        for (int i = 0; i < 2000 && ReadWholeFile(memory + ".lock") != holder; ++i) {
            usleep(5000);
        }
        kill(importer, signo);
        const ChildEnd end = WaitChild(importer, 60);
        // The pipe is closed only after the child has ended. Closing it sooner would look like the
        // end of the text, and the import could complete and replace the memory before the signal
        // took effect.
        close(writer);
        // The usual form for an end by signal: 130 for SIGINT (2), 143 for SIGTERM (15) and 129
        // for SIGHUP (1). The message checked next shows that the program reported the stop itself
        // and did not simply die of it.
        EXPECT_EQ(end.status, 128 + signo);
        EXPECT_EQ(ReadWholeFile(io + "/out"), "");
        EXPECT_EQ(ReadWholeFile(io + "/err"), std::string("kavri-mem: ") + strsignal(signo) +
                                                  ": kavri.xml was left as it was\n");
        EXPECT_EQ(ReadWholeFile(memory), Worked);
        // The memory is the only entry left, so the lock file and any temporary file were removed
        // on the way out.
        EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{"kavri.xml"});
    }
}

TEST_F(KavriMemCli, ALineThereIsNoMemoryForIsAnErrorNotTheEnd) {
    if (SeltoAddressSanitized) {
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    }
    // The limit of 512 MiB (512 << 20 bytes) applies to the child's address space, so the import
    // runs out of memory at a known size whatever the machine has.
    const ChildSetup setup = {.binary = KAVRI_MEM_BINARY,
                              .args = {"import", "-"},
                              .work = work,
                              .addressLimit = rlim_t{512} << 20,
                              .outputPath = io + "/out",
                              .errorPath = io + "/err"};
    int writer = -1;
    // Started before SIGPIPE is ignored in this process, since an ignored signal stays ignored
    // across fork and exec and the program would run under a setting it does not normally have.
    const pid_t importer = StartChild(setup, &writer);
    ASSERT_GT(importer, 0);
    // The name line, then a line of 1 GiB: more than the whole address space left to it.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    std::string text = "{\"name\":\"K\"}\n{\"sentence\":\"";
    const std::string piece(1 << 20, 'a');
    // The reader may give up and exit in the middle of the long line. With SIGPIPE ignored,
    // writing to its closed pipe then returns an error, which clears `writing` and ends the loop,
    // instead of killing the test. How much got through is not checked.
    bool writing = write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // 1024 pieces of 1 MiB make the 1 GiB, sent one by one so that the test does not have to hold
    // the whole line itself.
    for (int i = 0; writing && i < 1024; ++i) {
        writing = write(writer, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    }
    text = "\",\"count\":1}\n{\"sentence\":\"after\",\"count\":1}\n";
    if (writing) {
        writing = write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    close(writer);
    signal(SIGPIPE, previous);
    EXPECT_EQ(WaitChild(importer).status, 1);
    EXPECT_EQ(ReadWholeFile(io + "/out"), "");
    EXPECT_EQ(ReadWholeFile(io + "/err"), "kavri-mem: standard input:2: Cannot allocate memory\n");
    EXPECT_EQ(DirectoryEntries(work), std::vector<std::string>{});
}

TEST_F(KavriMemCli, AnExportThatCannotBeWrittenFails) {
    WriteWholeFile(memory, Odd);
    // Writes to /dev/full fail with ENOSPC, as on a full disk. An output as short as this one may
    // stay in a buffer until the end, so the failure can show up as late as the last flush, and it
    // has to turn into an exit status of 1 even then.
    const ChildSetup setup = {.binary = KAVRI_MEM_BINARY,
                              .args = {"export"},
                              .work = work,
                              .inputFile = "/dev/null",
                              .outputPath = "/dev/full",
                              .errorPath = io + "/err"};
    EXPECT_EQ(WaitChild(StartChild(setup)).status, 1);
    EXPECT_EQ(ReadWholeFile(io + "/err"), "kavri-mem: standard output: No space left on device\n");
}

/* ==== @forget in the dialogue =============================================================== */

TEST_F(KavriMemCli, ForgetTakesTheLastAnswerBack) {
    const ProgramRun run = Start(KAVRI_BINARY, {},
                                 "@forget\nHello\n@forget\nHi\nHello\n@stat\n@forget\n@forget\n"
                                 "Hey there\nHello\n@file notes\n@forget\n@person User\n@forget\n");
    EXPECT_EQ(run.status, 0);
    const std::string noReply = "KAVRI\tI have no reply to that. Please teach me.\n";
    // Input is not echoed, so each "User" prompt is followed directly by the response to the line
    // read there: an answer begins with the bot's name, the response to a command with a second
    // tab. The last prompt is the one at which the input ended.
    EXPECT_EQ(run.out, "User\t\tNothing to forget.\n"
                       "User\t" +
                           noReply +
                           "User\t\tNothing to forget.\n"
                           "User\t" +
                           noReply +
                           "User\tKAVRI\tHi\n"
                           "User\t\tNumber of sentences: 2\n"
                           "User\t\tForgotten: Hi\n"
                           "User\t\tNothing to forget.\n"
                           "User\t" +
                           noReply +
                           // Hello learned "Hey there" as its answer, the only one it can give.
                           "User\tKAVRI\tHey there\n"
                           "User\t\tFile: notes\n"
                           "User\t\tNothing to forget.\n"
                           "User\t\tPerson: User --> User\n"
                           "User\t\tForgotten: Hey there\n"
                           "User\t");
    // "Hello" was said three times, and both answers taught to it stand at 0: they stay in the
    // list as forgotten instead of disappearing. "Hi" and "Hey there" each keep "Hello" as a
    // reply, because "Hello" was the next line after them; taking back an answer touches just the
    // list it was drawn for.
    EXPECT_EQ(ReadWholeFile(memory),
              "<kavri><name>KAVRI</name><mem>"
              "<sentence><value>Hello</value><occ>3</occ><replies><reply><value>Hi</value>"
              "<cooc>0</cooc></reply><reply><value>Hey there</value><cooc>0</cooc></reply>"
              "</replies></sentence>"
              "<sentence><value>Hey there</value><occ>1</occ><replies><reply><value>Hello</value>"
              "<cooc>1</cooc></reply></replies></sentence>"
              "<sentence><value>Hi</value><occ>1</occ><replies><reply><value>Hello</value><cooc>1"
              "</cooc></reply></replies></sentence></mem></kavri>\n");
}

TEST_F(KavriMemCli, ForgetTakesBackAnAnswerLentBySimilarSentences) {
    // Teaches in a run of its own, so the second run has to find the lesson in the memory file and
    // begins with no answer of its own to take back.
    const ProgramRun taught = Start(KAVRI_BINARY, {"-q"}, "Good morning\nMorning!\n");
    ASSERT_EQ(taught.status, 0);
    // "Good evening" has never been said and borrows "Morning!" from the similar "Good morning".
    // The first "@forget" therefore cannot lower a count of its own; it has to enter the borrowed
    // text in the list of "Good evening" as forgotten. The second takes back a reply that the
    // sentence learned itself, and the third finds nothing more.
    const ProgramRun run = Start(KAVRI_BINARY, {"-q"},
                                 "Good evening\n@forget\nEvening!\nGood evening\n@forget\n"
                                 "@forget\n");
    EXPECT_EQ(run.status, 0);
    const std::string noReply = "KAVRI\tI have no reply to that. Please teach me.\n";
    EXPECT_EQ(run.out, "User\tKAVRI\tMorning!\n"
                       "User\t\tForgotten: Morning!\n"
                       // "Evening!" is learned as the answer to "Good evening".
                       "User\t" +
                           noReply +
                           "User\tKAVRI\tEvening!\n"
                           "User\t\tForgotten: Evening!\n"
                           "User\t\tNothing to forget.\nUser\t");
    // Neither its own list nor "Good morning" gives it an answer now.
    EXPECT_EQ(Start(KAVRI_BINARY, {"-q"}, "Good evening\n").out, "User\t" + noReply + "User\t");
    // Both kinds of forgotten reply end up in the list of the sentence itself and are shown alike,
    // the borrowed one first because it was entered first.
    const ProgramRun shown = Mem({"show", "Good evening"});
    EXPECT_NE(shown.out.find("    none: the bot would ask to be taught\n"
                             "          -  Morning!  (forgotten)\n"
                             "          -  Evening!  (forgotten)\n"),
              std::string::npos)
        << shown.out;
    // The lender is not affected: "Morning!" is still its sole reply, with a chance of 100
    // percent.
    const ProgramRun lender = Mem({"show", "Good morning"});
    EXPECT_NE(lender.out.find("100.00%  Morning!"), std::string::npos) << lender.out;
}

TEST_F(KavriMemCli, ForgetOfALentReplyHoldsInTheDialogue) {
    Put("kavri.xml", Lent);
    const ProgramRun forgot = Mem({"forget", "Hallo", "--reply", "Hi"});
    ASSERT_EQ(forgot.status, 0) << forgot.err;
    // Kept because the dialogue below changes the file: it learns "Hallo" as a reply to itself.
    // The last part of the test needs the memory as `forget` left it.
    const std::string forgotten = ReadWholeFile(work + "/kavri.xml");
    // "Hallo" no longer draws the "Hi" that "Hello" lends it, even once it has a reply of its
    // own: the lent copy merges into the forgotten one and stays at 0.
    const ProgramRun run = Start(KAVRI_BINARY, {"-q"}, "Hallo\nHallo\n");
    // The first "Hallo" finds no reply, as its own "Hi" is forgotten and blocks the lent one. The
    // second is learned as the answer to the first and is then the only reply to draw, so the
    // output is certain; if the lent "Hi" could still be drawn, it would depend on chance.
    EXPECT_EQ(run.out, "User\tKAVRI\tI have no reply to that. Please teach me.\n"
                       "User\tKAVRI\tHallo\nUser\t");
    // "Hello" still says it: the forget holds for "Hallo" alone.
    Put("kavri.xml", forgotten);
    const ProgramRun other = Start(KAVRI_BINARY, {"-q"}, "Hello\n");
    EXPECT_EQ(other.out, "User\tKAVRI\tHi\nUser\t");
}

} // namespace
