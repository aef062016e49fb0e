/*
 * Tests of the whole loading of a memory file (KavriOpen) and of the memory's lock: a table of
 * damaged memories, each refused with its line, column and reason, next to a table of hand edits
 * that still load and what the next save makes of them; files that are not memories; sentences of
 * count 0 kept on request; empty sentences and replies through save and load; large memories,
 * whole and damaged, read while their check goes on. The memory's lock has KavriLock_test.cpp.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

class KavriLoadTest : public testing::Test {
  protected:
    void SetUp() override {
        directory = MakeTempDirectory("kavri_load_");
        ASSERT_FALSE(directory.empty());
        memoryFile = directory + "/kavri.xml";
    }
    void TearDown() override {
        Close();
        ASSERT_EQ(RemoveDirectoryTree(directory), 0);
    }
    /* KavriOpen of the memory file; the refusal, if any, in `error`. */
    Kavri *Open(int options = 0) {
        Close();
        char *message = nullptr;
        trace = CapturedStderr([&] { kavri = KavriOpen(memoryFile.c_str(), options, &message); });
        error = message != nullptr ? message : "";
        free(message);
        return kavri;
    }
    void Close() {
        if (kavri != nullptr) {
            CapturedStderr([&] { KavriKill(kavri); });
            kavri = nullptr;
        }
    }
    std::string Save() {
        CapturedStderr([&] { KavriSave(kavri, memoryFile.c_str()); });
        return ReadWholeFile(memoryFile);
    }

    std::string directory;
    std::string memoryFile;
    std::string trace;
    std::string error;
    Kavri *kavri = nullptr;
};

/* ==== Damaged memories ====================================================================== */

/* A memory around `sentences`, the children of its "mem". */
std::string Memory(const std::string &sentences) {
    return "<kavri><name>KAVRI</name><mem>" + sentences + "</mem></kavri>\n";
}
/* One sentence "Hi" counted once whose reply list is `replies`. */
std::string WithReplies(const std::string &replies) {
    return Memory("<sentence><value>Hi</value><occ>1</occ><replies>" + replies +
                  "</replies></sentence>");
}
const std::string Reply = "<reply><value>Ho</value><cooc>1</cooc></reply>";

struct DamagedCase {
    std::string text;
    std::string error; /* after "<file>:" */
};

TEST_F(KavriLoadTest, DamagedMemoriesAreRefusedWithTheirPlace) {
    const DamagedCase cases[] = {
        // Not well-formed.
        {"<kavri><name>K</name><mem>", "1:27: <mem> is not closed"},
        {"<kavri>\n  <name>K</name>\n  <mem>\n    <s><value>a</value></s>\n</kavri>\n",
         "5:1: <mem> is not closed"},
        {"<kavri><name>K</nam></kavri>", "1:15: </nam> where </name> is expected"},
        {"<kavri><name>K</name><mem><sentence><value",
         "1:43: the file ends inside the tag <value>"},
        {Memory("") + "x", "2:1: text after the root element"},
        {Memory("") + "<kavri/>", "2:1: a second root element"},
        {"   \n\n", "3:1: no root element: not a memory"},
        {"a text file\n", "1:1: text before the root element"},
        {"</kavri>", "1:1: an end tag outside the root element"},
        {std::string("<kavri>\0</kavri>", 16), "1:8: a NUL byte"},
        {Memory("<s><value>a &b</value></s>"), "1:43: \"&\" that begins no reference"},
        {Memory("<s><value>a &nbsp;</value></s>"), "1:43: entity &nbsp; is not one of XML's five"},
        {"<!DOCTYPE k [<!ENTITY e \"x\">]>" + Memory("<s><value>&e;</value></s>"),
         "1:71: entity &e; is not one of XML's five"},
        {Memory("<s><value>&#0;</value></s>"), "1:41: \"&#0;\" is not a character XML allows"},
        {Memory("<s><value>a ]]> b</value></s>"), "1:43: \"]]>\" in text"},
        // What the next save would drop or cut short.
        {Memory("<?note x?>"), "1:31: an instruction inside <mem>, which the next save would drop"},
        {WithReplies("<reply><?pi?><value>Ho</value><cooc>1</cooc></reply>"),
         "1:86: an instruction inside <mem>, which the next save would drop"},
        {Memory("<s><value>a</value><occ>2147483648</occ></s>"),
         "1:55: <occ> holds \"2147483648\", more than a count holds (2147483647)"},
        {Memory("<s><value>a</value><occ> 99999999999999999999 </occ></s>"),
         "1:56: <occ> holds \"99999999999999999999\", more than a count holds (2147483647)"},
        {WithReplies("<reply><value>Ho</value><cooc>4294967296</cooc></reply>"),
         "1:109: <cooc> holds \"4294967296\", more than a count holds (2147483647)"},
        {Memory("<!-- a -- b -->"), "1:38: \"--\" inside a comment"},
        {Memory("<!-- open"), "1:31: a comment that is not closed"},
        {"<kavri><?xml version=\"1.0\"?></kavri>",
         "1:8: an XML declaration not at the start of the file"},
        // What the loader would skip, drop or misread.
        {Memory("<sentence><occ>5</occ></sentence>"), "1:31: <sentence> has no <value>"},
        {WithReplies("<reply><cooc>1</cooc></reply>"), "1:79: <reply> has no <value>"},
        {WithReplies("<reply><value>Ho</value></reply>"), "1:79: <reply> has no <cooc>"},
        {Memory("<s><value>x</value><occ>two</occ></s>"),
         "1:55: <occ> holds \"two\", not a number"},
        {Memory("<s><value>x</value><occ>-1</occ></s>"), "1:55: <occ> holds \"-1\", not a number"},
        {Memory("<s><value>x</value><occ></occ></s>"), "1:55: <occ> holds \"\", not a number"},
        {Memory("<s><value>x</value><occ/></s>"), "1:50: <occ> holds \"\", not a number"},
        {WithReplies("<reply><value>Ho</value><cooc>1.5</cooc></reply>"),
         "1:109: <cooc> holds \"1.5\", not a number"},
        {WithReplies("<reply ur=\"ten\"><value>Ho</value><cooc>1</cooc></reply>"),
         "1:90: ur holds \"ten\", not a number"},
        {WithReplies("<reply ur='5'><value>Ho</value><cooc>1</cooc></reply>"),
         "1:89: the value of ur is not in double quotes"},
        {WithReplies("<reply ur=5><value>Ho</value><cooc>1</cooc></reply>"),
         "1:89: the value of ur is not in double quotes"},
        {WithReplies("<reply ur><value>Ho</value><cooc>1</cooc></reply>"),
         "1:86: attribute ur has no value"},
        {WithReplies("<reply ur=\"1\" ur=\"2\"><value>Ho</value><cooc>1</cooc></reply>"),
         "1:93: attribute ur given twice"},
        {WithReplies("<reply x=\"a\tb\"><value>Ho</value><cooc>1</cooc></reply>"),
         "1:90: a tab or line end in the value of x"},
        {WithReplies("<reply\tur=\"1\"><value>Ho</value><cooc>1</cooc></reply>"),
         "1:85: white space other than a space after <reply>"},
        {Memory("<s><value>x</value ></s>"),
         "1:49: white space or text inside the end tag </value>"},
        {Memory("<s><value><![CDATA[Hi]]></value></s>"),
         "1:41: a CDATA section, which kavri does not read"},
        {WithReplies("<![CDATA[Hi]]>"), "1:79: a CDATA section, which kavri does not read"},
        {"<kavri><name>K<!--c--></name></kavri>", "1:15: <name> holds a comment, not only text"},
        {Memory("<s><value>a<!--c--></value></s>"), "1:42: <value> holds a comment, not only text"},
        {Memory("<s><value>x</value><occ>1<!--c--></occ></s>"),
         "1:56: <occ> holds a comment, not only text"},
        {Memory("<s><value>a<b>c</b></value></s>"),
         "1:42: <value> holds an element, not only text"},
        {Memory("<s><value>a<?pi x?></value></s>"),
         "1:42: <value> holds an instruction, not only text"},
        {"<kavri><mem></mem><mem></mem></kavri>", "1:19: a second <mem> in <kavri>"},
        {"<kavri><name>A</name><name>B</name></kavri>", "1:22: a second <name> in <kavri>"},
        {"<kavri><mem></mem><notes>x</notes></kavri>",
         "1:19: <notes> in <kavri> is not part of a memory"},
        {Memory("<s><value>a</value><value>b</value></s>"), "1:50: a second <value> in <s>"},
        {Memory("<s><value>a</value><note/></s>"), "1:50: <note> in <s> is not part of a memory"},
        {"<kavri version=\"2\"></kavri>",
         "1:8: <kavri> has an attribute version, which is not kept"},
        {Memory("<s n=\"1\"><value>a</value></s>"),
         "1:34: <s> has an attribute n, which is not kept"},
        {Memory("stray"), "1:31: text \"stray\" in <mem>, which is not read"},
        {WithReplies("oops" + Reply), "1:79: text \"oops\" in <replies>, which is not read"},
    };
    for (const DamagedCase &test : cases) {
        SCOPED_TRACE(test.text);
        WriteWholeFile(memoryFile, test.text);
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(error, memoryFile + ":" + test.error);
        EXPECT_EQ(ReadWholeFile(memoryFile), test.text);
    }
}

/* ==== Accepted hand edits =================================================================== */

struct AcceptedCase {
    std::string text;
    int sentences;     /* counted after loading */
    std::string saved; /* what the next save writes */
};

TEST_F(KavriLoadTest, HandEditsThatStillLoad) {
    const std::string worked = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");
    const std::string empty = Memory("");
    const AcceptedCase cases[] = {
        {worked, 2, worked},
        {ReadWholeFile(SELTO_TEST_DATA "/kavri/indented.xml"), 2, worked},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE kavri [<!ENTITY who \"me>you\"> <!-- ] -->]>\n<!-- memory -->\n" +
             Memory("<s><value>&quot; &amp; &#233; &#x41;</value><occ>1</occ></s>") +
             "<!-- after --><?done?>\n",
         1, Memory("<sentence><value>&quot; &amp; &#233; &#x41;</value><occ>1</occ></sentence>")},
        {"<kavri><mem></mem></kavri>", 0, empty},
        // A "name" without text is the empty name.
        {"<kavri><name/></kavri>", 0, "<kavri><name></name><mem></mem></kavri>\n"},
        {"<kavri><name></name><mem></mem></kavri>\n", 0,
         "<kavri><name></name><mem></mem></kavri>\n"},
        // The largest count, with leading zeros; an instruction in the root, outside <mem>.
        {"<kavri><name>KAVRI</name><?pi?><mem><s><value>a</value><occ>002147483647</occ></s>"
         "<s><value>b</value><occ>1</occ><replies><reply><value>a</value><cooc>2147483647</cooc>"
         "</reply></replies></s></mem></kavri>",
         2,
         Memory("<sentence><value>a</value><occ>2147483647</occ></sentence><sentence><value>b"
                "</value><occ>1</occ><replies><reply><value>a</value><cooc>2147483647</cooc>"
                "</reply></replies></sentence>")},
        // A sentence with replies but a missing or zero count is kept, counted 0.
        {Memory("<s><value>lost</value><replies>" + Reply +
                "</replies></s><s><value>zero"
                "</value><occ>0</occ><replies>" +
                Reply + "</replies></s>"),
         0,
         Memory("<sentence><value>lost</value><occ>0</occ><replies>" + Reply +
                "</replies></sentence><sentence><value>zero</value><occ>0</occ><replies>" + Reply +
                "</replies></sentence>")},
        {"<kavri><name>Zoe</name></kavri>\r\n", 0, "<kavri><name>Zoe</name><mem></mem></kavri>\n"},
        // Tags not checked, counts of 0 or missing, a later duplicate, blanks around a count.
        {"<memory><name>KAVRI</name><mem><s><value>a</value><occ> 3\n</occ></s>"
         "<s><value>zero</value><occ>0</occ></s><s><value>none</value></s>"
         "<s><value>a</value><occ>4</occ></s></mem></memory>",
         1, Memory("<sentence><value>a</value><occ>4</occ></sentence>")},
        // Empty sentences and replies, in both forms.
        {Memory("<s><value></value><occ>2</occ><replies><reply><value/><cooc>1</cooc></reply>"
                "</replies></s><s><value/><occ>1</occ></s>"),
         1,
         Memory("<sentence><value></value><occ>1</occ><replies><reply><value></value><cooc>1"
                "</cooc></reply></replies></sentence>")},
        // What a reply list holds beyond the value and the count is kept as written.
        {WithReplies("<!-- kept --><reply ur=\"12\" mood=\"calm &amp; glad\"><value>Ho</value>"
                     "<cooc>1</cooc><note lang=\"en\">seen <b>twice</b></note></reply>"),
         1,
         WithReplies("<!-- kept --><reply ur=\"12\" mood=\"calm &amp; glad\"><value>Ho</value>"
                     "<cooc>1</cooc><note lang=\"en\">seen <b>twice</b></note></reply>")},
        // Memories written before: single-byte guillemets, control bytes as typed.
        {Memory("<s><value>\xABoui\xBB \x1b[A\a</value><occ>1</occ></s>"), 1,
         Memory("<sentence><value>\xABoui\xBB \x1b[A\a</value><occ>1</occ></sentence>")},
        {"<kavri><mem><s><value>a</value><occ>1</occ></s></mem><name>B</name></kavri>", 1,
         "<kavri><name>B</name><mem><sentence><value>a</value><occ>1</occ></sentence></mem>"
         "</kavri>\n"},
    };
    for (const AcceptedCase &test : cases) {
        SCOPED_TRACE(test.text);
        WriteWholeFile(memoryFile, test.text);
        ASSERT_NE(Open(), nullptr) << error;
        EXPECT_EQ(KavriGetNumberOfSentences(kavri), test.sentences);
        EXPECT_EQ(Save(), test.saved);
        ASSERT_NE(Open(), nullptr) << error;
        EXPECT_EQ(Save(), test.saved) << "the saved memory does not load back to itself";
    }
}

TEST_F(KavriLoadTest, TracesAreKavriCreates) {
    EXPECT_NE(Open(), nullptr);
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\n*No configuration file! *****\n"
                     "Default name: KAVRI\nKavriCreate() ENDS ----------\n");
    WriteWholeFile(memoryFile, "");
    EXPECT_NE(Open(), nullptr);
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\n*No configuration file! *****\n"
                     "Default name: KAVRI\nKavriCreate() ENDS ----------\n");
    WriteWholeFile(memoryFile, ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml"));
    EXPECT_NE(Open(), nullptr);
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\nname:KAVRI\nKavriCreate() ENDS ----------\n");
    WriteWholeFile(memoryFile, "<kavri>");
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\n");
}

/* ==== Files that are not memories =========================================================== */

TEST_F(KavriLoadTest, PathsThatAreNotRegularFilesAreRefused) {
    ASSERT_EQ(mkfifo(memoryFile.c_str(), 0600), 0);
    EXPECT_EQ(Open(), nullptr); // and does not block
    EXPECT_EQ(error, memoryFile + ": not a regular file");
    ASSERT_EQ(unlink(memoryFile.c_str()), 0);

    ASSERT_EQ(mkdir(memoryFile.c_str(), 0700), 0);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(error, memoryFile + ": Is a directory");
    ASSERT_EQ(rmdir(memoryFile.c_str()), 0);

    ASSERT_EQ(symlink("/dev/null", memoryFile.c_str()), 0);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(error, memoryFile + ": not a regular file");
    ASSERT_EQ(unlink(memoryFile.c_str()), 0);

    // A symbolic link is followed to its target.
    WriteWholeFile(directory + "/target.xml", Memory("<s><value>a</value><occ>1</occ></s>"));
    ASSERT_EQ(symlink("target.xml", memoryFile.c_str()), 0);
    ASSERT_NE(Open(), nullptr) << error;
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 1);
    ASSERT_EQ(unlink(memoryFile.c_str()), 0);

    if (geteuid() != 0) { // permissions do not hold for root
        WriteWholeFile(memoryFile, Memory(""));
        ASSERT_EQ(chmod(memoryFile.c_str(), 0), 0);
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(error, memoryFile + ": Permission denied");
    }
}

TEST_F(KavriLoadTest, NullErrorAndDefaultFileAreAllowed) {
    WriteWholeFile(memoryFile, "<kavri>");
    EXPECT_EQ(KavriOpen(memoryFile.c_str(), 0, nullptr), nullptr);
}

/* ==== Sentences of count 0 ================================================================== */

TEST_F(KavriLoadTest, KeepUncountedKeepsSentencesOfCountZero) {
    WriteWholeFile(memoryFile, Memory("<s><value>zero</value><occ>0</occ></s>"
                                      "<s><value>none</value></s>"
                                      "<s><value>one</value><occ>1</occ></s>"
                                      "<s><value>one</value><occ>0</occ></s>"));
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 1);
    ASSERT_NE(Open(KavriOpenKeepUncounted), nullptr);
    EXPECT_EQ(kavri->tabSentenceOcc->numberOfElements, 3);
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 1); // the counted ones only
    char *count = nullptr;
    EXPECT_TRUE(KavriTableFind(kavri->tabSentenceOcc, "zero", &count));
    EXPECT_EQ(KavriSlotToCount(count), 0);
    EXPECT_TRUE(KavriTableFind(kavri->tabSentenceOcc, "one", &count));
    EXPECT_EQ(KavriSlotToCount(count), 1); // a later 0 leaves the count
}

TEST_F(KavriLoadTest, SentencesWithoutACountAreNamedOnlyWhenAsked) {
    WriteWholeFile(memoryFile, "<kavri><name>KAVRI</name><mem>\n<s><value>a</value><replies>" +
                                   Reply +
                                   "</replies></s>\n<s><value>b</value><occ>0</occ></s>"
                                   "<s><value>c</value></s></mem></kavri>\n");
    KavriSetTraces(0);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(trace, "");
    EXPECT_EQ(kavri->tabSentenceOcc->numberOfElements, 1); // "a", for its replies
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 0);
    ASSERT_NE(Open(KavriOpenWarnUncounted), nullptr);
    EXPECT_EQ(trace, "kavri: " + memoryFile +
                         ":2:1: warning: a sentence without <occ>: kept with its replies, "
                         "counted 0\nkavri: " +
                         memoryFile +
                         ":3:36: warning: a sentence without <occ> or replies: kavri drops it at "
                         "its next save\n");
    KavriSetTraces(1);
}

/* ==== Empty sentences and replies =========================================================== */

TEST_F(KavriLoadTest, EmptySentencesAndRepliesRoundTrip) {
    ASSERT_NE(Open(), nullptr);
    CapturedStderr([&] {
        for (const char *entry : {"Hi", "", "Hi", "", "", "Ho"}) {
            KavriAddEntry(kavri, entry, "User", nullptr);
        }
    });
    const std::string saved = Save();
    EXPECT_NE(saved.find("<sentence><value></value><occ>3</occ>"), std::string::npos) << saved;
    ASSERT_NE(Open(), nullptr) << error;
    EXPECT_EQ(Save(), saved);
    // The empty reply can be drawn: it is the only reply to "Hi".
    char *answer = nullptr;
    CapturedStderr([&] { answer = KavriGetSentence(kavri, "Hi", "User"); });
    EXPECT_STREQ(answer, "");
    free(answer);
}

/* ==== Large memories ======================================================================== */

/* `count` sentences with two replies each, one to a line: about 210 bytes a sentence. */
std::string LargeSentences(int count) {
    std::string sentences;
    for (int index = 0; index < count; ++index) {
        char sentence[256];
        snprintf(sentence, sizeof sentence,
                 "<sentence><value>sentence %06d of a large memory</value><occ>%d</occ><replies>"
                 "<reply><value>reply %06d &amp; more</value><cooc>%d</cooc></reply><reply>"
                 "<value>another reply</value><cooc>1</cooc></reply></replies></sentence>\n",
                 index, 1 + index % 7, index, 1 + index % 3);
        sentences += sentence;
    }
    return sentences;
}

/* The loader reads a large memory while the check goes on beside it, and gives back the pages
 * of the file's text it has read, in steps of megabytes: a memory of several steps, with a
 * comment and a name after "mem", comes back byte for byte, on one thread as on two. */
TEST_F(KavriLoadTest, LargeMemoryComesBackByteForByte) {
    constexpr int count = 80000;
    std::string sentences = LargeSentences(count);
    const std::string text =
        "<kavri><mem>\n" + sentences + "</mem><!-- late --><name>KAVRI</name></kavri>\n";
    ASSERT_GT(text.size(), size_t{16} << 20);
    sentences.erase(std::remove(sentences.begin(), sentences.end(), '\n'), sentences.end());
    const std::string saved = Memory(sentences);
    for (const char *threads : {"", "1"}) {
        SCOPED_TRACE(std::string("KAVRI_THREADS=") + threads);
        setenv("KAVRI_THREADS", threads, 1);
        WriteWholeFile(memoryFile, text);
        ASSERT_NE(Open(), nullptr) << error;
        EXPECT_EQ(trace,
                  "KavriCreate() BEGINS --------\nname:KAVRI\nKavriCreate() ENDS ----------\n");
        EXPECT_EQ(KavriGetNumberOfSentences(kavri), count);
        EXPECT_TRUE(Save() == saved) << "the saved memory differs from the one loaded";
    }
    unsetenv("KAVRI_THREADS");
}

/* Wherever the fault of a large memory lies, before or after the loader could have read that
 * far, it is refused with its place, nothing loaded and nothing traced but the start. */
TEST_F(KavriLoadTest, LargeDamagedMemoryIsRefusedWithItsPlace) {
    constexpr int count = 20000; // 4 MB: the check runs beside the loader
    const std::string sentences = LargeSentences(count);
    const std::string head = "<kavri><name>KAVRI</name><mem>\n";
    const std::string tail = "</mem></kavri>\n";
    const size_t occ = sentences.find("<occ>") + 5;
    const std::string column = std::to_string(occ + 1);
    struct LargeCase {
        int sentence; /* whose count is damaged, or -1 */
        std::string text, error;
    };
    const auto damaged = [&](int sentence, const std::string &fault = "x") {
        std::string text = sentences;
        text.insert(static_cast<size_t>(sentence) * (sentences.size() / count) + occ, fault);
        return head + text + tail;
    };
    const std::vector<LargeCase> cases = {
        {0, damaged(0), "2:" + column + ": <occ> holds \"x1\", not a number"},
        {count / 2, damaged(count / 2),
         std::to_string(count / 2 + 2) + ":" + column + ": <occ> holds \"x" +
             std::to_string(1 + count / 2 % 7) + "\", not a number"},
        {count - 1, damaged(count - 1),
         std::to_string(count + 1) + ":" + column + ": <occ> holds \"x" +
             std::to_string(1 + (count - 1) % 7) + "\", not a number"},
        // The file is read by several threads: the first NUL byte ends it wherever it lies.
        {count / 2, damaged(count / 2, std::string(1, '\0')),
         std::to_string(count / 2 + 2) + ":" + column + ": a NUL byte"},
        {-1, head + sentences + "</mem><name>B</name></kavri>\n",
         std::to_string(count + 2) + ":7: a second <name> in <kavri>"},
    };
    ASSERT_EQ(sentences.size() % count, 0u);
    for (const LargeCase &test : cases) {
        SCOPED_TRACE(test.sentence);
        WriteWholeFile(memoryFile, test.text);
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(error, memoryFile + ":" + test.error);
        EXPECT_EQ(trace, "KavriCreate() BEGINS --------\n");
    }
}

} // namespace
