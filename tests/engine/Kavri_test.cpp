/*
 * Tests of the conversation engine: stored form and learning, reply choice, the memory file and
 * the tokeniser. Every record works on a memory file in a fresh temporary directory; the traces
 * on standard error are captured (and checked where they matter).
 */
#include "kavri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#define TEST_SUPPORT_WITH_FAILING_MALLOC
#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

// 171 and 187 are the guillemets as single bytes, as Latin-1 has them. The number goes through a
// cast because it lies above the range of a signed char. The tokeniser cases use these beside the
// two-byte UTF-8 forms below, since it has to split at both.
const std::string Guillemet171(1, static_cast<char>(171));
const std::string Guillemet187(1, static_cast<char>(187));
/* The guillemets that learning writes, in UTF-8. */
const std::string OpeningGuillemet = "\xC2\xAB";
const std::string ClosingGuillemet = "\xC2\xBB";

/* A record on the memory file of a fresh directory; traces go to `trace`. */
class KavriTest : public testing::Test {
  protected:
    // Sets up paths only: no Kavri exists and no file is written yet, so a test can put its own
    // memory file in place before it calls Create(). A fatal failure here makes GoogleTest skip
    // the test body but still run TearDown, where kavri is then null.
    void SetUp() override {
        directory = MakeTempDirectory("kavri_unit_");
        ASSERT_FALSE(directory.empty());
        memoryFile = directory + "/kavri.xml";
    }
    // Kills whatever Kavri the test left behind. Tests that kill it themselves must reset or
    // reassign the pointer, or it would be released a second time here. The directory goes last,
    // along with any memory file saved in it.
    void TearDown() override {
        if (kavri != nullptr) {
            Quiet([&] { KavriKill(kavri); });
        }
        ASSERT_EQ(RemoveDirectoryTree(directory), 0);
    }
    /* Runs `action` with standard error captured into `trace`. */
    template <typename Action> void Quiet(Action action) { trace = CapturedStderr(action); }
    // Loads memoryFile if there is one and starts an empty memory otherwise. It overwrites the
    // pointer without killing what it held, so call it once per test or after a kill, as Reload()
    // does.
    void Create() {
        Quiet([&] { kavri = KavriCreate(memoryFile.c_str()); });
    }
    // Learning also links the entry to the sentence before it, so the order of Learn calls in a
    // test decides which reply lists exist. Each call replaces `trace`, which afterwards describes
    // this entry alone.
    void Learn(const char *entry, const char *utterer = "User") {
        Quiet([&] { KavriAddEntry(kavri, entry, utterer, nullptr); });
    }
    // The engine returns a malloc'd string that the caller must release, so the text is copied
    // before the free. The result is the escaped form, for instance "Tom &amp; Jerry";
    // KavriShownForm is a separate step. The answer must not be null, since a std::string is built
    // from it.
    std::string Answer(const char *entry, const char *utterer = "User") {
        char *answer = nullptr;
        Quiet([&] { answer = KavriGetSentence(kavri, entry, utterer); });
        std::string text = answer;
        free(answer);
        return text;
    }
    /* Learns the entry and answers it, as the dialogue does in reply mode. */
    std::string Say(const char *entry, const char *utterer = "User") {
        // The entry is learned first, so it is linked as a reply to the previous sentence before
        // its own answer is drawn. Afterwards `trace` holds the part written by the answer, not
        // the part written by the learning.
        Learn(entry, utterer);
        return Answer(entry, utterer);
    }
    std::string Stored(const char *entry, const char *utterer = "User") {
        char *stored = KavriStoredForm(kavri, entry, utterer);
        std::string text = stored;
        free(stored);
        return text;
    }
    // The search table holds its values as char pointers, so the list has to be cast back. The
    // result is null for a sentence without a list. It still belongs to the table: tests may read
    // it or learn into it, but must not free it.
    XmlNode *RepliesOf(const char *sentence) {
        return reinterpret_cast<XmlNode *>(StrSearch(kavri->tabSentenceReplies, sentence));
    }
    // The count is stored in the pointer value itself, not behind it, so it is converted and must
    // not be dereferenced. A sentence missing from the table gives a null pointer and therefore
    // reads as 0.
    int CountOf(const char *sentence) {
        return static_cast<int>(
            reinterpret_cast<intptr_t>(StrSearch(kavri->tabSentenceOcc, sentence)));
    }
    // Returns the bytes found on disk after the save, so comparisons cover the file and not merely
    // the memory it came from. The file then stays in place for Reload().
    std::string Save() {
        Quiet([&] { KavriSave(kavri, memoryFile.c_str()); });
        return ReadWholeFile(memoryFile);
    }
    // Anything learned since the last Save() is lost here, because the new Kavri knows only the
    // file. The pointer is cleared between the two steps so that TearDown could not release the
    // old one again.
    void Reload() {
        Quiet([&] { KavriKill(kavri); });
        kavri = nullptr;
        Create();
    }

    std::string directory;
    std::string memoryFile;
    // Holds the capture of the latest Quiet() alone. A test that wants to check a call's trace has
    // to do so before the next helper that runs the engine.
    std::string trace;
    Kavri *kavri = nullptr;
};

/* A reply list built from {value, cooc} pairs. */
XmlNode *MakeReplies(const std::vector<std::pair<const char *, const char *>> &replies) {
    // The counts are given as text so that tests can use zero, negative or oversized numbers that
    // learning would not produce. Each reply gets its value first and its cooc second. The caller
    // frees the list with XmlFree unless it hands the list to a table.
    XmlNode *list = XmlElementCreate("replies");
    for (const auto &[value, cooc] : replies) {
        XmlNode *reply = XmlElementCreate("reply");
        XmlAppendChild(reply, XmlLeafCreate("value", value));
        XmlAppendChild(reply, XmlLeafCreate("cooc", cooc));
        XmlAppendChild(list, reply);
    }
    return list;
}

/* The memory file of the session Hello, Hi, Hello on an empty memory, byte for byte. */
const std::string WorkedExample = ReadWholeFile(SELTO_TEST_DATA "/kavri/worked.xml");
/* The same memory laid out by hand: declaration, comment, empty line, indentation. */
const std::string IndentedExample = ReadWholeFile(SELTO_TEST_DATA "/kavri/indented.xml");

/* ==== Stored form and learning ============================================================== */

struct StoredCase {
    const char *entry;
    const char *utterer;
    std::string stored;
};

// The names become placeholders by plain, case-sensitive substring search: "Al" turns "Always"
// into "@user@ways", while "kavri" is not the bot. Quotes are then taken in pairs. In "x" "y there
// are three: the first two become guillemets and the third, left alone, gets a backslash. A quote
// inside a name, as in Q", is gone before the pairing and cannot upset it.
TEST_F(KavriTest, StoredForm) {
    Create();
    const StoredCase cases[] = {
        {"Tom & Jerry <3", "User", "Tom &amp; Jerry &lt;3"},
        {"a > b", "User", "a &gt; b"},
        {"Bob meets KAVRI", "Bob", "@user@ meets @bot@"},
        {"Always", "Al", "@user@ways"},
        {"say \"yes\" or \"no\"", "User",
         "say " + OpeningGuillemet + "yes" + ClosingGuillemet + " or " + OpeningGuillemet + "no" +
             ClosingGuillemet},
        {"a \"b", "User", "a \\\"b"},
        {"\"x\" \"y", "User", OpeningGuillemet + "x" + ClosingGuillemet + " \\\"y"},
        {"\"\"", "User", OpeningGuillemet + ClosingGuillemet},
        // Bytes of other encodings stay as typed, the single-byte guillemets among them.
        {"\xAB\"\xC3\xA9\"\xBB", "User",
         "\xAB" + OpeningGuillemet + "\xC3\xA9" + ClosingGuillemet + "\xBB"},
        // The names are found in the text as typed, then what is left is escaped.
        {"A&B said it", "A&B", "@user@ said it"},
        {"Tom & Jerry", "p", "Tom &amp; Jerry"},
        {"if a < b", "t", "if a &lt; b"},
        {"Tom &amp; Jerry", "&amp;", "Tom @user@ Jerry"},
        {"say \"hi\" to Q\"", "Q\"",
         "say " + OpeningGuillemet + "hi" + ClosingGuillemet + " to @user@"},
        {"kavri is not KAVRI", "User", "kavri is not @bot@"},
        {"nobody here", "", "nobody here"},
        {"", "User", ""},
    };
    for (const StoredCase &c : cases) {
        EXPECT_EQ(Stored(c.entry, c.utterer), c.stored) << c.entry;
    }
}

// The escapes are undone in one pass, so "&amp;amp;" gives "&amp;" and is not decoded again to
// "&". A backslash goes only where it stands directly before a quote, and then just one of them;
// others stay. Unknown entities and "&#0;" are left as written, and guillemets are not turned back
// into quotes.
TEST(KavriShownForm, UndoesTheEscapesAndTheBackslashOfALoneQuote) {
    const std::pair<std::string, std::string> cases[] = {
        {"He said \\\"stop", "He said \"stop"},
        {"a \\\\\"b", "a \\\"b"}, // typed with a backslash of its own before the quote
        {"back\\slash\\", "back\\slash\\"},
        {"say " + OpeningGuillemet + "yes" + ClosingGuillemet,
         "say " + OpeningGuillemet + "yes" + ClosingGuillemet},
        {"Tom &amp; Jerry &lt;3 &gt;", "Tom & Jerry <3 >"},
        {"&#233;&#xE9;&quot;&apos;", "\xC3\xA9\xC3\xA9\"'"},
        {"&amp;amp; &bogus; & &#0; x", "&amp; &bogus; & &#0; x"},
        {"", ""},
    };
    for (const auto &[stored, shown] : cases) {
        EXPECT_EQ(KavriShownForm(stored), shown) << stored;
    }
}

/* A name of either speaker that is part of an escape, or holds markup of its own. */
struct NameCase {
    const char *person;
    const char *bot;   /* as the memory file holds it */
    const char *reply; /* typed by the person */
    const char *shown; /* the answer as shown, the names swapped */
};

// Takes each pair of names through learning, saving, loading and answering. With person "m", "Tom
// & Jerry" is stored as "To@user@ &amp; Jerry"; the bot then speaks the line, so @user@ becomes
// its own name and the answer shows "ToKAVRI & Jerry". If the names were looked for after
// escaping, the "m" inside "&amp;" would be hit too and the saved file would no longer be well
// formed.
TEST_F(KavriTest, AnyNameSavesAMemoryThatLoadsAndAnswersAsTyped) {
    const NameCase cases[] = {
        {"m", "KAVRI", "Tom & Jerry", "ToKAVRI & Jerry"},
        {"p", "KAVRI", "Tom & Jerry", "Tom & Jerry"},
        {"amp", "KAVRI", "Tom & Jerry", "Tom & Jerry"},
        {"l", "KAVRI", "if a < b", "if a < b"},
        {"t", "KAVRI", "if a < b", "if a < b"},
        {"lt", "KAVRI", "a < b, alt", "a < b, aKAVRI"},
        {"g", "KAVRI", "a > b", "a > b"},
        {"gt", "KAVRI", "a > b", "a > b"},
        {"&amp;", "KAVRI", "I am &amp;, hi KAVRI", "I am KAVRI, hi &amp;"},
        {"Tom & Jerry", "KAVRI", "Tom & Jerry <3", "KAVRI <3"},
        {"User", "t", "if a < b", "if a < b"},
        {"User", "t", "it is KAVRI", "iUser is KAVRI"},
        {"User", "Tom &amp; Jerry", "hi Tom & Jerry, I am User", "hi User, I am Tom & Jerry"},
        {"User", "&lt;b&gt;", "<b> & <i>", "User & <i>"},
        {"\"Q\"", "KAVRI", "hi KAVRI", "hi \"Q\""},
        {"User", "KAVRI", "He said \"stop", "He said \"stop"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(std::string(c.person) + " / " + c.bot + " / " + c.reply);
        Create();
        // Sets the bot's name directly in the structure, in its escaped form, instead of going
        // through a file. The name is a malloc'd string, so the old one is freed and the new one
        // must come from strdup. It has to change before the first Learn, because the stored form
        // depends on it.
        free(kavri->name);
        kavri->name = strdup(c.bot);
        Learn("question", c.person);
        Learn(c.reply, c.person);
        Save();
        Quiet([&] { KavriKill(kavri); });
        char *error = nullptr;
        // KavriOpen is used in place of Create() because it reports a load that fails: it returns
        // null and the assertion then prints its error text together with the file. A name that
        // spoiled the markup would show up here.
        Quiet([&] { kavri = KavriOpen(memoryFile.c_str(), 0, &error); });
        ASSERT_NE(kavri, nullptr) << error << "\n" << ReadWholeFile(memoryFile);
        EXPECT_EQ(KavriShownForm(Answer("question", c.person)), c.shown);
        Quiet([&] { KavriKill(kavri); });
        kavri = nullptr;
        // The next case must start from an empty memory. With the file left in place, Create()
        // would load the sentences and the bot name of this one.
        ASSERT_EQ(unlink(memoryFile.c_str()), 0);
    }
}

// An empty string is found at every position of a text, so a search for it would put placeholders
// everywhere or not end. The matching case for an empty utterer is in StoredForm.
TEST_F(KavriTest, EmptyBotNameIsNotReplaced) {
    Create();
    free(kavri->name);
    kavri->name = strdup("");
    EXPECT_EQ(Stored("plain text"), "plain text");
}

TEST_F(KavriTest, LearningCountsAndLinks) {
    Create();
    Learn("Hello");
    EXPECT_NE(trace.find("KavriAddLink (\"(null)\",\"Hello\") BEGINS --------\n"),
              std::string::npos);
    // The very first entry has no predecessor: the trace prints "(null)" for it and no reply list
    // is created. From the second entry on there is a last sentence to link from.
    EXPECT_EQ(kavri->tabSentenceReplies->numberOfElements, 0);
    Learn("Hi there");
    EXPECT_EQ(trace, "KavriAddEntry BEGINS --------\n"
                     "KavriAddLink (\"Hello\",\"Hi there\") BEGINS --------\n"
                     "KavriAddLink() ENDS --------\n"
                     "KavriAddEntry() ENDS --------\n");
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 2);
    EXPECT_EQ(CountOf("Hello"), 1);
    EXPECT_EQ(CountOf("Hi there"), 1);
    EXPECT_STREQ(XmlToString(RepliesOf("Hello")),
                 "<replies><reply><value>Hi there</value><cooc>1</cooc></reply></replies>");
    EXPECT_STREQ(kavri->lastSentence, "Hi there");

    // The last sentence is "Hi there", so this first links "Hi there" to "Hello"; the next line
    // repeats the link from "Hello" to "Hi there", taking its cooc from 1 to 2.
    Learn("Hello");
    Learn("Hi there");
    EXPECT_EQ(CountOf("Hello"), 2);
    EXPECT_EQ(CountOf("Hi there"), 2);
    XmlNode *reply = RepliesOf("Hello")->firstChild;
    EXPECT_STREQ(reply->lastChild->name, "cooc");
    EXPECT_STREQ(XmlLeafText(reply->lastChild), "2");
    // The count has to be updated inside the existing reply. A second cooc element would make the
    // length 3, and readers that take the first one would keep seeing the old number.
    EXPECT_EQ(XmlLength(reply), 2);
    EXPECT_STREQ(XmlToString(RepliesOf("Hi there")),
                 "<replies><reply><value>Hello</value><cooc>1</cooc></reply></replies>");
}

// "Bob and KAVRI" said by Bob and "Ann and KAVRI" said by Ann both become "@user@ and @bot@". The
// sentence is thus shared between speakers and counted twice, not held once per name.
TEST_F(KavriTest, EntriesWithTheSameStoredFormAreOneSentence) {
    Create();
    Learn("Bob and KAVRI", "Bob");
    Learn("Ann and KAVRI", "Ann");
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 1);
    EXPECT_EQ(CountOf("@user@ and @bot@"), 2);
}

// Both counts begin at INT_MAX and the same pair is then linked once more. They must stay there: a
// wrap would make them negative, and a negative count would spoil the weights of the draw. The
// occurrence count goes into the table as the pointer value, in the way CountOf reads it.
TEST_F(KavriTest, OccurrenceAndCoocCountsSaturate) {
    Create();
    StrSearchAdd(kavri->tabSentenceOcc, strdup("top"),
                 reinterpret_cast<char *>(static_cast<intptr_t>(INT_MAX)));
    XmlNode *list = MakeReplies({{"top", "2147483647"}});
    StrSearchAdd(kavri->tabSentenceReplies, strdup("start"), reinterpret_cast<char *>(list));
    Quiet([&] { KavriAddLink(kavri, "start", "top"); });
    EXPECT_EQ(CountOf("top"), INT_MAX);
    EXPECT_STREQ(XmlLeafText(XmlGetFirstChildByTagName(list->firstChild, "cooc")), "2147483647");
}

// The marks are replaced in pairs, opening then closing, inside the same buffer. In 'a' 'b' 'c
// there are five: four form two pairs and the fifth has no partner, so it stays. One byte replaces
// one byte, so the length must not change.
TEST_F(KavriTest, SymetryTranslate) {
    struct Case {
        const char *text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"no quotes", "no quotes"},
        {"'a' 'b' 'c", "<a> <b> 'c"},
        {"''", "<>"},
    };
    for (const Case &c : cases) {
        Buffer *buffer = BufferFromString(c.text);
        EXPECT_EQ(BufferSymetryTranslate(buffer, '\'', '<', '>'), buffer);
        EXPECT_EQ(std::string(buffer->buf), c.expected) << c.text;
        EXPECT_EQ(buffer->length, static_cast<int>(strlen(c.text)));
        BufferFree(buffer);
    }
}

// The text is compared with the value of each reply element, so a bare text child does not match
// even when its text is the same. The result points into the list and is released with it.
TEST_F(KavriTest, RepliesGetReply) {
    XmlNode *list = MakeReplies({{"a", "1"}, {"b", "2"}});
    XmlAppendChild(list, XmlTextCreate("stray text"));
    EXPECT_EQ(KavriRepliesGetReply(list, "b"), list->firstChild->nextSibling);
    EXPECT_EQ(KavriRepliesGetReply(list, "stray text"), nullptr);
    EXPECT_EQ(KavriRepliesGetReply(list, "c"), nullptr);
    XmlFree(list);
}

// Each call runs in a child process that has to die. The empty pattern accepts any message, so the
// test fixes that a null argument ends the process, not what is printed.
TEST(KavriDeath, NullArgumentsAreProgrammingErrors) {
    EXPECT_DEATH(KavriAddLink(nullptr, "a", "b"), "");
    EXPECT_DEATH(KavriGetNumberOfSentences(nullptr), "");
    EXPECT_DEATH(KavriRepliesGetReply(nullptr, "a"), "");
    EXPECT_DEATH(KavriSave(nullptr, "x.xml"), "");
}

/* ==== Reply choice ========================================================================== */

TEST_F(KavriTest, UnknownEntryAsksToBeTaught) {
    Create();
    Learn("Hello");
    EXPECT_EQ(Answer("Hello"), "I have no reply to that. Please teach me.");
    // The entry has no list and nothing similar to borrow from, so both steps report a null list
    // and no draw is traced. The last sentence stays the entry, which lets the next thing the
    // person says be learned as its reply.
    EXPECT_EQ(trace, "**** KavriRepliesMultiply(): !nodReplies ***\n"
                     "**** KavriRepliesAddSimilar(): !nodReplies ***\n");
    EXPECT_STREQ(kavri->lastSentence, "Hello");
}

TEST_F(KavriTest, AnswerSwapsPlaceholdersAndKeepsEscapes) {
    Create();
    Quiet([&] {
        KavriAddLink(kavri, "Hello", "Hi @bot@, I am @user@");
        KavriAddLink(kavri, "Tom", "Tom &amp; Jerry");
    });
    // The placeholders swap sides because the bot now speaks: @bot@ gives the person's name and
    // @user@ the bot's own. The last sentence keeps the placeholders, since it serves as a key for
    // the next link and has to be the same for every speaker.
    EXPECT_EQ(Answer("Hello", "Bob"), "Hi Bob, I am KAVRI");
    EXPECT_STREQ(kavri->lastSentence, "Hi @bot@, I am @user@");
    EXPECT_EQ(Answer("Tom"), "Tom &amp; Jerry");
    // The names go in escaped as the stored form is, so that the shown form gives them as typed.
    EXPECT_EQ(Answer("Hello", "A&B \"@user@\""), "Hi A&amp;B &quot;@user@&quot;, I am KAVRI");
}

TEST_F(KavriTest, AListOfForgottenRepliesAsksToBeTaughtUntilOneIsLearnedAgain) {
    Create();
    Learn("Hello");
    // The list is put into the table directly, as learning gives counts of at least 1. A count of
    // 0 keeps the reply's text but excludes it from the draw, so the list behaves as if it were
    // empty. Linking the pair again raises the same reply to 1 and adds no second one.
    StrSearchAdd(kavri->tabSentenceReplies, strdup("Hello"),
                 reinterpret_cast<char *>(MakeReplies({{"Hi", "0"}})));
    EXPECT_EQ(Answer("Hello"), "I have no reply to that. Please teach me.");
    EXPECT_STREQ(kavri->lastSentence, "Hello");
    Quiet([&] { KavriAddLink(kavri, "Hello", "Hi"); });
    EXPECT_STREQ(XmlToString(RepliesOf("Hello")),
                 "<replies><reply><value>Hi</value><cooc>1</cooc></reply></replies>");
    EXPECT_EQ(Answer("Hello"), "Hi");
}

// Answering changes the memory. Each answer first multiplies the counts by 10, so the 1 becomes 10
// and then 100, and the draw writes its running total as "ur". The traced list has no "ur" yet
// because it is printed before the draw. The address and the chosen number vary from run to run,
// hence the pattern.
TEST_F(KavriTest, EachAnswerMultipliesTheStoredCounts) {
    Create();
    Quiet([&] { KavriAddLink(kavri, "Hello", "Hi"); });
    EXPECT_EQ(Answer("Hello"), "Hi");
    EXPECT_TRUE(std::regex_match(
        trace, std::regex("\\*\\* KavriChooseReply\\(0x[0-9a-f]+,50\\)\n"
                          "<replies><reply><value>Hi</value><cooc>10</cooc></reply></replies>\n"
                          "\\*\\* nb = 1\n   sum = 10\n \\*\\*\\*\\* choice = ([1-9]|10)\n"
                          "\\*\\*\\*\\* noeud choisi:<reply "
                          "ur=\"10\"><value>Hi</value><cooc>10</cooc></reply>\n")))
        << trace;
    EXPECT_EQ(Answer("Hello"), "Hi");
    EXPECT_STREQ(XmlToString(RepliesOf("Hello")),
                 "<replies><reply ur=\"100\"><value>Hi</value><cooc>100</cooc></reply></replies>");
}

// The question "KAVRI" is stored as "@bot@", and the reply "yes" hangs on that key. Looking up the
// typed text would find nothing. The last pair shows the same for escapes: KavriAddLink takes
// stored forms, whereas the entry given to Answer is still to be converted.
TEST_F(KavriTest, EntryIsLookedUpInItsStoredForm) {
    Create();
    EXPECT_EQ(Say("KAVRI"), "I have no reply to that. Please teach me.");
    EXPECT_EQ(Say("yes"), "I have no reply to that. Please teach me.");
    EXPECT_EQ(Say("KAVRI"), "yes");
    Quiet([&] { KavriAddLink(kavri, "Tom &amp; Jerry", "cartoon"); });
    EXPECT_EQ(Answer("Tom & Jerry"), "cartoon");
}

TEST_F(KavriTest, SimilarSentencesLendTheirReplies) {
    Create();
    Quiet([&] { KavriAddLink(kavri, "Good morning", "Morning!"); });
    EXPECT_EQ(Answer("Good evening"), "Morning!");
    EXPECT_NE(trace.find("**** KavriRepliesAddSimilar(): Good morning XmlAppendChild ***\n"),
              std::string::npos);
    // The similar sentence's list is untouched; the entry has no stored list to keep copies in.
    EXPECT_STREQ(XmlToString(RepliesOf("Good morning")),
                 "<replies><reply><value>Morning!</value><cooc>1</cooc></reply></replies>");
    EXPECT_EQ(RepliesOf("Good evening"), nullptr);

    // A stored list keeps what was lent, merged into one reply per text at every answer.
    Quiet([&] { KavriAddLink(kavri, "Good evening", "Evening!"); });
    // Two answers show the order of the steps. In the first, "Evening!" goes from 1 to 10 and
    // "Morning!" is then lent with count 1. In the second they become 100 and 10, and lending adds
    // 1 more, giving 11. The running totals are therefore 100 and 111.
    Answer("Good evening");
    Answer("Good evening");
    EXPECT_STREQ(XmlToString(RepliesOf("Good evening")),
                 "<replies><reply ur=\"100\"><value>Evening!</value><cooc>100</cooc></reply>"
                 "<reply ur=\"111\"><value>Morning!</value><cooc>11</cooc></reply></replies>");
    EXPECT_EQ(Answer("hello"), "I have no reply to that. Please teach me.");
}

TEST_F(KavriTest, MultiplyKeepsRatiosWithinTheLimitAndSkipsMalformedChildren) {
    // 10 would take 300000000 past the limit: the largest factor that does not is 7.
    XmlNode *list = MakeReplies({{"a", "300000000"}, {"b", "-300000000"}, {"c", "7"}, {"f", "0"}});
    XmlAppendChild(list, XmlTextCreate("stray"));
    XmlNode *noCooc = XmlElementCreate("reply");
    XmlAppendChild(noCooc, XmlLeafCreate("value", "d"));
    XmlAppendChild(list, noCooc);
    // One factor is used for the whole list, set by the largest magnitude, negative counts
    // included: 300000000 times 7 is 2100000000, while times 8 would pass INT_MAX. So "c" becomes
    // 49 and not 70, and the ratios hold. Stray text and the reply without a cooc are passed over
    // and kept.
    KavriRepliesMultiply(list, 10);
    EXPECT_STREQ(XmlToString(list),
                 "<replies><reply><value>a</value><cooc>2100000000</cooc></reply>"
                 "<reply><value>b</value><cooc>-2100000000</cooc></reply>"
                 "<reply><value>c</value><cooc>49</cooc></reply>"
                 "<reply><value>f</value><cooc>0</cooc></reply>stray"
                 "<reply><value>d</value></reply></replies>");
    // At the limit the list stays as it is.
    const std::string before = XmlToString(list);
    // With 2100000000 in the list even a factor of 2 would pass the limit, so the factor is 1 and
    // the counts no longer grow.
    KavriRepliesMultiply(list, 10);
    EXPECT_EQ(XmlToString(list), before);
    XmlFree(list);
    XmlNode *small = MakeReplies({{"a", "3"}, {"f", "0"}});
    KavriRepliesMultiply(small, 10);
    EXPECT_STREQ(XmlToString(small), "<replies><reply><value>a</value><cooc>30</cooc></reply>"
                                     "<reply><value>f</value><cooc>0</cooc></reply></replies>");
    XmlFree(small);
    // A null list is a normal case here, as for an entry that has no replies: it is traced and
    // nothing else happens.
    testing::internal::CaptureStderr();
    KavriRepliesMultiply(nullptr, 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "**** KavriRepliesMultiply(): !nodReplies ***\n");
}

// "rare" is linked once and "common" nine times, so the first running total must stay a tenth of
// the whole. Eight answers bring the counts to 100000000 and 900000000. The ninth can only double
// them, to 200000000 and 1800000000, and the later ones leave them alone. Capping each count by
// itself would let "rare" catch up.
TEST_F(KavriTest, AnswersKeepTheRatiosOfTheCountsPastTheLimit) {
    Create();
    Quiet([&] {
        KavriAddLink(kavri, "Hello", "rare");
        for (int count = 0; count < 9; ++count) {
            KavriAddLink(kavri, "Hello", "common");
        }
    });
    // The shares of the draw, from the running totals it wrote: the first reply's and the whole.
    const auto shares = [&] {
        XmlNode *list = RepliesOf("Hello");
        return std::pair(XmlNodeIntAttributeGet(list->firstChild, "ur"),
                         XmlNodeIntAttributeGet(list->lastChild, "ur"));
    };
    Answer("Hello");
    const auto [firstRare, firstTotal] = shares();
    EXPECT_EQ(firstRare * 10, firstTotal);
    for (int answer = 2; answer <= 20; ++answer) {
        Answer("Hello");
    }
    const auto [lastRare, lastTotal] = shares();
    EXPECT_GT(lastTotal, firstTotal);
    EXPECT_EQ(lastRare * 10, lastTotal) << lastRare << " of " << lastTotal;
}

/* The draw's "choice" as traced. */
long long TracedChoice(const std::string &trace) {
    // Reads the drawn number out of the trace, as it is not returned by the draw. -1 stands for a
    // trace without such a line; the draws made here give 1 or more, so the callers' checks can
    // tell the two apart.
    std::smatch match;
    const std::regex choiceLine("\\*\\*\\*\\* choice = (-?[0-9]+)\n");
    return std::regex_search(trace, match, choiceLine) ? std::stoll(match[1]) : -1;
}

// With counts 1 and 3 the running totals are 1 and 4, and the draw is a number from 1 to 4. A
// reply wins when the number lies above the total before it and not above its own: 1 picks the
// first, 2 to 4 pick the second. The checks after the loop make sure both were drawn in 200 seeds.
TEST(KavriChooseReply, WeightsAreTheCountsAndEachReplyOwnsItsInterval) {
    XmlNode *list = MakeReplies({{"first", "1"}, {"second", "3"}});
    int chosenFirst = 0;
    for (unsigned long long seed = 0; seed < 200; ++seed) {
        testing::internal::CaptureStderr();
        XmlNode *chosen = KavriChooseReplySeeded(list, 50, seed);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(XmlNodeIntAttributeGet(list->firstChild, "ur"), 1);
        EXPECT_EQ(XmlNodeIntAttributeGet(list->lastChild, "ur"), 4);
        const long long choice = TracedChoice(trace);
        ASSERT_GE(choice, 1);
        ASSERT_LE(choice, 4);
        EXPECT_EQ(chosen, choice == 1 ? list->firstChild : list->lastChild) << choice;
        chosenFirst += (chosen == list->firstChild);
        EXPECT_NE(trace.find("** nb = 2\n   sum = 4\n **** choice = "), std::string::npos);
        EXPECT_NE(trace.find("**** noeud choisi:<reply ur="), std::string::npos);
    }
    EXPECT_GT(chosenFirst, 0);
    EXPECT_LT(chosenFirst, 200);
    XmlFree(list);
}

// Five draws in a row fall well within one second, so a seed made of whole seconds would repeat
// the same number. The total of 3000000 makes five equal numbers by chance practically impossible.
// The count reaches 5 only if all draws equal the first.
TEST(KavriChooseReply, ClockSeedDiffersWithinOneSecond) {
    XmlNode *list = MakeReplies({{"a", "1000000"}, {"b", "1000000"}, {"c", "1000000"}});
    std::vector<long long> choices;
    for (int draw = 0; draw < 5; ++draw) {
        testing::internal::CaptureStderr();
        KavriChooseReply(list, 50);
        choices.push_back(TracedChoice(testing::internal::GetCapturedStderr()));
    }
    EXPECT_NE(std::count(choices.begin(), choices.end(), choices[0]), 5);
    XmlFree(list);
}

// The first draw leaves "ur" attributes on the replies. The second one runs over that marked list
// and must reach the same reply, so old totals must not influence a draw.
TEST(KavriChooseReply, SameSeedSameDraw) {
    XmlNode *list = MakeReplies({{"a", "5"}, {"b", "5"}, {"c", "5"}});
    testing::internal::CaptureStderr();
    XmlNode *first = KavriChooseReplySeeded(list, 50, 1234);
    XmlNode *second = KavriChooseReplySeeded(list, 50, 1234);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, second);
    XmlFree(list);
}

// The counts 1 and 3 have the average 2. The expected weights all fit c + 2T(avg - c), with T
// being -1, 0 or 1: at 100 they are 3 and 1, at 0 they are -1, raised to 0, and 5. The table lists
// running totals, so 3 and 1 appear as 3 and 4. The seed does not matter, as the totals are fixed
// before the choice.
TEST(KavriChooseReply, TemperatureArithmetic) {
    struct Case {
        int temperature;
        int firstUr;
        int secondUr;
    } cases[] = {
        {50, 1, 4},  // weights 1 and 3
        {1, 1, 4},   // T is 0 for 1..99
        {99, 1, 4},  // T is 0 for 1..99
        {100, 3, 4}, // 2avg - c: 3 and 1
        {0, 0, 5},   // 3c - 2avg: -1 (so 0) and 5
    };
    for (const Case &c : cases) {
        XmlNode *list = MakeReplies({{"rare", "1"}, {"common", "3"}});
        testing::internal::CaptureStderr();
        KavriChooseReplySeeded(list, c.temperature, 7);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(XmlNodeIntAttributeGet(list->firstChild, "ur"), c.firstUr) << c.temperature;
        EXPECT_EQ(XmlNodeIntAttributeGet(list->lastChild, "ur"), c.secondUr) << c.temperature;
        XmlFree(list);
    }
}

// Replies with count 0 are left out of the number and of the average as well. The one remaining
// reply has an average of 3, so every temperature gives it the weight 3, and the traced sum is 3
// each time. Counting the others would lower the average and change the sum.
TEST(KavriChooseReply, ForgottenRepliesAreNeverDrawn) {
    // At every temperature, though 100 would give a count of 0 a weight of twice the average.
    for (const int temperature : {0, 50, 100}) {
        XmlNode *list = MakeReplies({{"gone", "0"}, {"kept", "3"}, {"also gone", "0"}});
        for (unsigned long long seed = 0; seed < 50; ++seed) {
            testing::internal::CaptureStderr();
            XmlNode *chosen = KavriChooseReplySeeded(list, temperature, seed);
            const std::string trace = testing::internal::GetCapturedStderr();
            EXPECT_EQ(chosen, list->firstChild->nextSibling) << temperature;
            EXPECT_NE(trace.find("** nb = 1\n   sum = 3\n"), std::string::npos) << trace;
        }
        XmlFree(list);
    }
}

// Without a reply to draw from, the result is null and the trace stops after "nb = 0".
// KavriGetSentence meets this case when every known reply has been forgotten, and then asks to be
// taught.
TEST(KavriChooseReply, OnlyForgottenRepliesGiveNone) {
    XmlNode *list = MakeReplies({{"a", "0"}, {"b", "0"}});
    testing::internal::CaptureStderr();
    XmlNode *chosen = KavriChooseReplySeeded(list, 50, 99);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosen, nullptr);
    EXPECT_NE(trace.find("** nb = 0\n"), std::string::npos);
    EXPECT_EQ(trace.find("noeud choisi"), std::string::npos);
    XmlFree(list);
}

TEST(KavriChooseReply, EmptyAndMalformedLists) {
    XmlNode *list = XmlElementCreate("replies");
    testing::internal::CaptureStderr();
    EXPECT_EQ(KavriChooseReply(list, 50), nullptr);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("<replies></replies>\n** nb = 0\n"), std::string::npos);
    EXPECT_EQ(trace.find("sum"), std::string::npos);

    // The same list is extended in stages. Now it holds a text node and a reply with a count but
    // no value; neither can be said as an answer, so the draw still finds nothing.
    XmlAppendChild(list, XmlTextCreate("stray"));
    XmlNode *noValue = XmlElementCreate("reply");
    XmlAppendChild(noValue, XmlLeafCreate("cooc", "4"));
    XmlAppendChild(list, noValue);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KavriChooseReply(list, 50), nullptr);
    testing::internal::GetCapturedStderr();

    XmlNode *good = MakeReplies({{"ok", "2"}});
    // XmlRemoveChild detaches the reply from its old list before it is appended to the other.
    // Without that, freeing `good` would release a reply that `list` now owns.
    XmlAppendChild(list, XmlRemoveChild(good->firstChild));
    XmlFree(good);
    testing::internal::CaptureStderr();
    XmlNode *chosen = KavriChooseReply(list, 50);
    trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosen, list->lastChild);
    EXPECT_NE(trace.find("** nb = 1\n   sum = 2\n "), std::string::npos);
    XmlFree(list);
}

// The total is 2147483647 twice plus 1, that is 4294967295, which does not fit an int; sums kept
// in one would turn negative. The attributes are compared as text because XmlNodeIntAttributeGet
// would cut the larger two down to INT_MAX. The third reply is not required to be picked: its
// chance is 1 in 4294967295.
TEST(KavriChooseReply, HugeCountsStayProportional) {
    XmlNode *list = MakeReplies({{"a", "2147483647"}, {"b", "2147483647"}, {"c", "1"}});
    int picked[3] = {0, 0, 0};
    for (unsigned long long seed = 0; seed < 64; ++seed) {
        testing::internal::CaptureStderr();
        XmlNode *chosen = KavriChooseReplySeeded(list, 50, seed);
        testing::internal::GetCapturedStderr();
        picked[chosen == list->firstChild ? 0 : chosen == list->lastChild ? 2 : 1]++;
    }
    EXPECT_STREQ(XmlGetAttribute(list->firstChild, "ur"), "2147483647");
    EXPECT_STREQ(XmlGetAttribute(list->firstChild->nextSibling, "ur"), "4294967294");
    EXPECT_STREQ(XmlGetAttribute(list->lastChild, "ur"), "4294967295");
    EXPECT_GT(picked[0], 0);
    EXPECT_GT(picked[1], 0);
    XmlFree(list);
}

// A missing attribute reads as -1, whereas one without a leading number reads as 0. Reading stops
// at the first character that is not a digit, so "12abc" gives 12, and values out of range are
// held at the limits of int.
TEST(KavriIntAttribute, GetAndSet) {
    XmlNode *element = XmlElementCreate("reply");
    EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), -1);
    XmlNodeIntAttributeSet(element, "ur", 42);
    EXPECT_STREQ(XmlGetAttribute(element, "ur"), "42");
    EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), 42);
    XmlNodeIntAttributeSet(element, "ur", -7);
    EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), -7);
    XmlSetAttribute(element, "ur", "12abc");
    EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), 12);
    XmlSetAttribute(element, "ur", "junk");
    EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), 0);
    XmlSetAttribute(element, "ur", "99999999999999999999999");
    EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), INT_MAX);
    XmlFree(element);
}

// Numbers too large for 64 bits saturate, whatever their digits: none wraps round to a small one.
TEST(KavriIntAttribute, HugeNumbersSaturate) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"18446744073709551620", INT_MAX},  // 2^64 + 4
        {"-18446744073709551620", INT_MIN}, // -(2^64 + 4)
        {"36893488147419103232", INT_MAX},  // 2^65
        {"9223372036854775807", INT_MAX},
        {"-9223372036854775808", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    XmlNode *element = XmlElementCreate("reply");
    for (const Case &c : cases) {
        XmlSetAttribute(element, "ur", c.text);
        EXPECT_EQ(XmlNodeIntAttributeGet(element, "ur"), c.value) << c.text;
    }
    XmlFree(element);

    // The oversized count is read as INT_MAX, so no factor above 1 fits. It is still written back,
    // and the file would from then on hold 2147483647 in place of the longer number.
    XmlNode *list = MakeReplies({{"a", "18446744073709551620"}});
    KavriRepliesMultiply(list, 10);
    EXPECT_STREQ(XmlToString(list),
                 "<replies><reply><value>a</value><cooc>2147483647</cooc></reply></replies>");
    XmlFree(list);
}

/* ==== Memory file =========================================================================== */

TEST_F(KavriTest, WorkedExampleByteForByte) {
    Create();
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\n"
                     "*No configuration file! *****\n"
                     "Default name: KAVRI\n"
                     "KavriCreate() ENDS ----------\n");
    EXPECT_EQ(Say("Hello"), "I have no reply to that. Please teach me.");
    EXPECT_EQ(Say("Hi"), "I have no reply to that. Please teach me.");
    // The second "Hello" is linked as a reply to "Hi" and then answered from its own list, which
    // holds just "Hi". With one candidate the draw has a certain result, so the whole file can be
    // compared.
    EXPECT_EQ(Say("Hello"), "Hi");
    EXPECT_EQ(Save(), WorkedExample);
    EXPECT_EQ(trace, "KavriSave() BEGINS --------\nKavriSave() ENDS --------\n");

    Reload();
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\nname:KAVRI\nKavriCreate() ENDS ----------\n");
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 2);
    // The last sentence is not part of the file. The first entry after a load therefore starts a
    // new conversation and is not linked to whatever was said before. Saving again at once must
    // give the same bytes.
    EXPECT_EQ(kavri->lastSentence, nullptr);
    EXPECT_EQ(Save(), WorkedExample);
}

// The order is by unsigned byte: upper case comes before lower case, and the byte E9 comes after
// "z". Compared as signed chars, E9 would be negative and sort first. The lists follow the order
// of learning instead: zebra, then the E9 word, then Apple, then apple.
TEST_F(KavriTest, SaveWritesAscendingByteOrder) {
    Create();
    Learn("zebra");
    Learn(("\xe9t\xe9"));
    Learn("Apple");
    Learn("apple");
    EXPECT_EQ(Save(), "<kavri><name>KAVRI</name><mem>"
                      "<sentence><value>Apple</value><occ>1</occ><replies><reply><value>apple</"
                      "value><cooc>1</cooc></reply></replies></sentence>"
                      "<sentence><value>apple</value><occ>1</occ></sentence>"
                      "<sentence><value>zebra</value><occ>1</occ><replies><reply><value>\xe9t\xe9"
                      "</value><cooc>1</cooc></reply></replies></sentence>"
                      "<sentence><value>\xe9t\xe9</value><occ>1</occ><replies><reply><value>Apple<"
                      "/value><cooc>1</cooc></reply></replies></sentence>"
                      "</mem></kavri>\n");
}

/* Without memory for the text of the memory, the save is reported and the file keeps the last
 * save, should the error action return. */
TEST_F(KavriTest, SaveWithoutMemoryReportsAndKeepsTheFile) {
    if (!TEST_SUPPORT_CAN_FAIL_MALLOC) {
        GTEST_SKIP() << "allocation faults are not injected under the sanitizers";
    }
    Create();
    Learn("Hello");
    const std::string saved = Save();
    Learn("Hi");
    XmlFree(XmlNodeCreate(XmlKindElement)); /* a record waits on the free list for the root */
    ExceptRecorder recorder;
    FailAllocationAfter(0); /* the first allocation of the save: its text */
    // Called directly and not through Save(), because capturing standard error may allocate and
    // would use up the injected fault. The injection is switched off again before the checks,
    // which allocate as well.
    KavriSave(kavri, memoryFile.c_str());
    StopFailingAllocations();
    ASSERT_EQ(recorder.reports().size(), 1u);
    ExpectReport(recorder.reports()[0], "Kavri", "MA", "memory allocation failed", "", "", 2);
    EXPECT_EQ(ReadWholeFile(memoryFile), saved);
    // The failed save must leave the memory usable too: "Hi", learned after the first save, has to
    // be written by this one.
    EXPECT_EQ(Save(), "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>1</occ>"
                      "<replies><reply><value>Hi</value><cooc>1</cooc></reply></replies>"
                      "</sentence><sentence><value>Hi</value><occ>1</occ></sentence></mem>"
                      "</kavri>\n");
}

/* A save that runs out of memory at any of its allocations, on a memory of over a mebibyte with
 * lists to lend, reports it and leaves both the memory and the file whole. */
TEST_F(KavriTest, SaveFailingMidwayKeepsMemoryAndFile) {
    if (!TEST_SUPPORT_CAN_FAIL_MALLOC) {
        GTEST_SKIP() << "allocation faults are not injected under the sanitizers";
    }
    std::string memory = "<kavri><name>KAVRI</name><mem>";
    for (int i = 0; i < 2500; ++i) {
        // The numbers run from 10000 to 12499, all of five digits, so the order of building is the
        // byte order that a save uses. That is what makes the saved file comparable with this text
        // byte for byte. "r" is only a reply and has no occurrence count, so it adds no sentence
        // of its own.
        memory += "<sentence><value>" + std::to_string(10000 + i) + std::string(440, 'x') +
                  "</value><occ>1</occ>";
        if (i % 2 == 0) {
            memory += "<replies><reply><value>r</value><cooc>1</cooc></reply></replies>";
        }
        memory += "</sentence>";
    }
    memory += "</mem></kavri>\n";
    WriteWholeFile(memoryFile, memory);
    Create();
    int failed = 0;
    // Each round lets one more allocation through before the failure, so the fault moves step by
    // step through the save. The loop ends at the first round without a report; 100 is just an
    // upper bound.
    for (int skip = 0; skip < 100; ++skip) {
        ExceptRecorder recorder;
        FailAllocationAfter(skip);
        KavriSave(kavri, memoryFile.c_str());
        StopFailingAllocations();
        EXPECT_EQ(ReadWholeFile(memoryFile), memory) << "allocation " << skip;
        if (recorder.reports().empty()) {
            break; /* the save needed fewer allocations, or did without the one that failed */
        }
        ++failed;
        ASSERT_EQ(recorder.reports().size(), 1u) << "allocation " << skip;
        ExpectReport(recorder.reports()[0], "Kavri", "MA", "memory allocation failed", "", "", 2);
    }
    // Without this check the test would also pass if no fault had ever reached the save.
    EXPECT_GT(failed, 0);
    // Up to here the file has held the expected text throughout. Emptying it first makes the final
    // comparison prove that this save wrote it.
    WriteWholeFile(memoryFile, "");
    EXPECT_EQ(Save(), memory);
}

// The tag names of the root and of the sentences do not matter, but an entry without a value is
// skipped. For repeated sentences the later data wins where it has any: "twice" goes from 1 to 4,
// the later 0 does not reset it, and the filled list replaces the empty one. "zero" keeps its
// replies in memory but has no count, so it is not among the 3 sentences and is not saved.
TEST_F(KavriTest, LoadingRules) {
    WriteWholeFile(
        memoryFile,
        "<root><mem>"
        "<sentence><value>counted</value><occ>3</occ></sentence>"
        "<sentence><value>zero</value><occ>0</occ><replies><reply><value>r</value><cooc>1</"
        "cooc></reply></replies></sentence>"
        "<sentence><occ>5</occ></sentence>"
        "<other><value>any tag</value><occ>2</occ></other>"
        "<sentence><value>twice</value><occ>1</occ><replies></replies></sentence>"
        "<sentence><value>twice</value><occ>4</occ><replies><reply><value>late</"
        "value><cooc>2</cooc></reply></replies></sentence>"
        "<sentence><value>twice</value><occ>0</occ></sentence>"
        "</mem></root>\n");
    Create();
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\n*No name*\nDefault name: KAVRI\n"
                     "KavriCreate() ENDS ----------\n");
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 3);
    EXPECT_EQ(CountOf("counted"), 3);
    EXPECT_EQ(CountOf("any tag"), 2);
    EXPECT_EQ(CountOf("twice"), 4);
    EXPECT_STREQ(XmlToString(RepliesOf("twice")),
                 "<replies><reply><value>late</value><cooc>2</cooc></reply></replies>");
    EXPECT_NE(RepliesOf("zero"), nullptr);
    EXPECT_EQ(Save(), "<kavri><name>KAVRI</name><mem>"
                      "<sentence><value>any tag</value><occ>2</occ></sentence>"
                      "<sentence><value>counted</value><occ>3</occ></sentence>"
                      "<sentence><value>twice</value><occ>4</occ><replies><reply><value>late</"
                      "value><cooc>2</cooc></reply></replies></sentence>"
                      "</mem></kavri>\n");
}

// An empty name would leave the bot without a text to replace, so it counts as no name and the
// default is used.
TEST_F(KavriTest, NameWithoutTextGivesTheDefault) {
    WriteWholeFile(memoryFile, "<kavri><name></name><mem></mem></kavri>\n");
    Create();
    EXPECT_NE(trace.find("*No name*\nDefault name: KAVRI\n"), std::string::npos);
    EXPECT_STREQ(kavri->name, "KAVRI");
}

// Once the file names the bot, the default name is ordinary text: "Zoe" becomes the placeholder
// and "KAVRI" stays as typed.
TEST_F(KavriTest, BotNameComesFromTheFile) {
    WriteWholeFile(memoryFile, "<kavri><name>Zoe</name><mem></mem></kavri>\n");
    Create();
    EXPECT_NE(trace.find("name:Zoe\n"), std::string::npos);
    EXPECT_EQ(Stored("Zoe and KAVRI"), "@bot@ and KAVRI");
}

TEST_F(KavriTest, EmptyFileLoadsAsMissing) {
    WriteWholeFile(memoryFile, "");
    Create();
    EXPECT_NE(trace.find("*No configuration file! *****\n"), std::string::npos);
}

TEST_F(KavriTest, IndentedFileWithDeclarationLoadsLikeTheCompactOne) {
    WriteWholeFile(memoryFile, IndentedExample);
    Create();
    EXPECT_EQ(trace, "KavriCreate() BEGINS --------\nname:KAVRI\nKavriCreate() ENDS ----------\n");
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), 2);
    EXPECT_EQ(Save(), WorkedExample);
}

TEST_F(KavriTest, MalformedReplyListsNeitherCrashNorLoseData) {
    WriteWholeFile(memoryFile,
                   "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>1</"
                   "occ><replies>stray<reply><cooc>3</cooc></reply><reply><value>x</"
                   "value></reply><reply><value>Hi</value><cooc>2</cooc></reply></"
                   "replies></sentence></mem></kavri>\n");
    Create();
    // Of the four children only "Hi" has both a value and a count, so it must be the answer. The
    // multiplication still reaches the reply without a value, which is why its 3 is saved as 30
    // below, next to the 20 of "Hi".
    EXPECT_EQ(Say("Hello"), "Hi");
    Learn("x"); // Hi -> x
    Learn("Hello");
    Learn("x"); // Hello -> x: the reply without a count starts counting
    // "Hi" was only ever an answer, never counted, so it is not saved.
    EXPECT_EQ(Save(), "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>3</"
                      "occ><replies>stray<reply><cooc>30</cooc></reply><reply><value>x</"
                      "value><cooc>1</cooc></reply><reply ur=\"20\"><value>Hi</value><cooc>20</"
                      "cooc></reply></replies></sentence><sentence><value>x</value><occ>2</"
                      "occ><replies><reply><value>Hello</value><cooc>1</cooc></reply></replies></"
                      "sentence></mem></kavri>\n");
}

// The one-tag form has no closing tag or content, but the list made from it has to accept children
// and be written out with a closing tag once "Hi" is learned.
TEST_F(KavriTest, OneTagReplyListStillSavesWhatIsLearned) {
    WriteWholeFile(memoryFile,
                   "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>1</"
                   "occ><replies/></sentence></mem></kavri>\n");
    Create();
    Learn("Hello");
    Learn("Hi");
    EXPECT_EQ(Save(),
              "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</"
              "occ><replies><reply><value>Hi</value><cooc>1</cooc></reply></replies></"
              "sentence><sentence><value>Hi</value><occ>1</occ></sentence></mem></kavri>\n");
}

/* ==== Tokeniser ============================================================================= */

std::vector<std::string> Tokens(const char *text, const char *separators, int space) {
    // Flattens the token list into strings and frees it. The checks on the trace and on the
    // element names run for every case, including null text, for which a "tokens" element without
    // children is still expected.
    testing::internal::CaptureStderr();
    XmlNode *tokens = BufferGetTokens(text, separators, space);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace, "BufferGetTokens BEGINS --------\nBufferGetTokens ENDS ----------\n");
    EXPECT_STREQ(tokens->name, "tokens");
    std::vector<std::string> result;
    for (XmlNode *token = tokens->firstChild; token != nullptr; token = token->nextSibling) {
        EXPECT_STREQ(token->name, "t");
        const char *value = XmlLeafText(token);
        result.emplace_back(value != nullptr ? value : "");
    }
    XmlFree(tokens);
    return result;
}

TEST(KavriTokens, Cases) {
    const std::string guillemets = "Bonjour, " + Guillemet171 + "toi" + Guillemet187 + " !";
    struct Case {
        std::string text;
        const char *separators;
        int space;
        std::vector<std::string> tokens;
    } cases[] = {
        {guillemets, ",!", 1, {"Bonjour", ",", Guillemet171, "toi", Guillemet187, "!"}},
        {"Bonjour, " + OpeningGuillemet + "toi" + ClosingGuillemet + " !",
         ",!",
         1,
         {"Bonjour", ",", OpeningGuillemet, "toi", ClosingGuillemet, "!"}},
        {OpeningGuillemet + "x" + ClosingGuillemet,
         "",
         1,
         {OpeningGuillemet, "x", ClosingGuillemet}},
        // Bytes 171 and 187 inside UTF-8 characters ("\xC3\xAB" is e with diaeresis) stay put.
        {"No\xC3\xABl \xD0\xBB", "", 1, {"No\xC3\xABl", "\xD0\xBB"}},
        {"a,b", ",", 0, {"a,", "b"}},
        {"", ",", 1, {}},
        {"   ", ",", 0, {}},
        {"one two  three", "", 1, {"one", "two", "three"}},
        {"hello world, x", ",", 0, {"hello world,", "x"}},
        {"a,,b!?", ",!?", 1, {"a", ",,", "b", "!?"}},
        {",a", ",", 0, {",", "a"}},
        {"ab , ,c", ",", 0, {"ab ,", ",", "c"}},
        {"!!", "!", 1, {"!!"}},
    };
    // With `space` 1, blanks split the text and runs of separators form tokens of their own:
    // "a,,b!?" gives "a", ",,", "b", "!?". With 0, blanks do not split and a separator closes the
    // token it ends: "hello world, x" gives "hello world," and "x". In the cases with guillemets,
    // these are tokens of their own even when the separator list is empty.
    for (const Case &c : cases) {
        EXPECT_EQ(Tokens(c.text.c_str(), c.separators, c.space), c.tokens) << c.text;
    }
    EXPECT_EQ(Tokens(nullptr, ",", 1), std::vector<std::string>{});
}

TEST(KavriTokens, StrTrim) {
    struct Case {
        const char *text;
        const char *trimmed;
    } cases[] = {{"  ab  ", "ab"}, {"ab", "ab"}, {"   ", ""}, {"", ""}, {" a b ", "a b"}};
    for (const Case &c : cases) {
        std::string text = c.text;
        // Trimming happens in place and must return the same pointer, so the kept text is moved to
        // the front of the storage. The function therefore needs a writable copy with its own
        // terminator. Blanks inside the text stay.
        std::vector<char> storage(text.begin(), text.end());
        storage.push_back('\0');
        EXPECT_EQ(StrTrim(storage.data()), storage.data());
        EXPECT_STREQ(storage.data(), c.trimmed) << "'" << c.text << "'";
    }
    EXPECT_EQ(StrTrim(nullptr), nullptr);
}

/* ==== Console helpers ======================================================================= */

TEST(KavriCleanEntry, BackspacesThenBytesXmlCannotHold) {
    struct Case {
        const char *entry;
        const char *cleaned;
    } cases[] = {
        {"ab\bc", "ac"},
        {"\bxy", "xy"},
        {"\b\b", ""},
        {"abc\b\b\b\bd", "d"},
        {"keep\x7f del", "keep\x7f del"},
        {"", ""},
        {"\x1b[Aup\a", "[Aup"},
        {"tab\tkept\r", "tab\tkept"},
        {"\x01\x1f\x02", ""},
        {"a\x01\bb", "ab"}, // the backspace takes the byte before it, dropped or not
        {"\xC3\xA9 \xAB\xBB", "\xC3\xA9 \xAB\xBB"},
    };
    // Backspaces are applied before control bytes are dropped. In "a", 01, backspace, "b" the
    // backspace removes the 01, leaving "ab"; the other order would remove the "a" and leave "b".
    // Surplus backspaces at the start have no effect. The result is a new string for the caller to
    // free, and null gives null.
    for (const Case &c : cases) {
        char *cleaned = CleanEntry(c.entry);
        EXPECT_STREQ(cleaned, c.cleaned);
        free(cleaned);
    }
    EXPECT_EQ(CleanEntry(nullptr), nullptr);
}

/* ==== Long reply lists ====================================================================== */

/* The {value, cooc} texts of a reply list, in order. */
std::vector<std::pair<std::string, std::string>> RepliesTexts(XmlNode *list) {
    // Copies the texts so that a list can be compared before and after a change. Each reply must
    // have both a value and a cooc with text, since the strings are built straight from them.
    std::vector<std::pair<std::string, std::string>> texts;
    for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
        texts.emplace_back(XmlLeafText(XmlGetFirstChildByTagName(reply, "value")),
                           XmlLeafText(XmlGetFirstChildByTagName(reply, "cooc")));
    }
    return texts;
}

/* Learning on lists far longer than a short walk: the same first match as KavriRepliesGetReply. */
class KavriLongListTest : public KavriTest {
  protected:
    static constexpr int Length = 100;

    // Names both sentences itself, whereas Learn takes the first from the conversation. That
    // allows many replies to one entry in a row. The texts are stored forms and are not converted.
    void Link(const std::string &entry, const std::string &reply) {
        Quiet([&] { KavriAddLink(kavri, entry.c_str(), reply.c_str()); });
    }
    /* `entry` followed once by each of r0 .. r<Length-1>, then by r<Length-1> again, so that
     * the last lookup runs past the short walk. */
    void LearnLongList(const std::string &entry, const std::string &prefix = "r") {
        for (int i = 0; i < Length; i++) {
            Link(entry, prefix + std::to_string(i));
        }
        // The repeated link raises the last reply's count to 2, while the others stay at 1.
        Link(entry, prefix + std::to_string(Length - 1));
    }
    /* Checks the reply that KavriAddLink(entry, value) counted against the plain lookup's. */
    void ExpectLinkCountsFirstMatch(const std::string &entry, const std::string &value) {
        // The expected list is worked out before the link is made, from a copy of the texts. The
        // plain lookup tells which reply should gain 1, or that a new one with count 1 should
        // appear at the end. Comparing the whole list afterwards also shows that no other reply
        // was touched.
        XmlNode *list = RepliesOf(entry.c_str());
        ASSERT_NE(list, nullptr);
        auto expected = RepliesTexts(list);
        XmlNode *first = KavriRepliesGetReply(list, value.c_str());
        if (first == nullptr) {
            expected.emplace_back(value, "1");
        } else {
            size_t position = 0;
            for (XmlNode *reply = list->firstChild; reply != first; reply = reply->nextSibling) {
                position++;
            }
            expected[position].second = std::to_string(atoi(expected[position].second.c_str()) + 1);
        }
        Link(entry, value);
        EXPECT_EQ(RepliesTexts(list), expected) << entry << " -> " << value;
        EXPECT_EQ(trace, "KavriAddLink (\"" + entry + "\",\"" + value +
                             "\") BEGINS --------\nKavriAddLink() ENDS --------\n");
    }
};

TEST_F(KavriLongListTest, LearningCountsTheFirstMatchOrAppends) {
    Create();
    LearnLongList("A");
    XmlNode *list = RepliesOf("A");
    ASSERT_EQ(XmlLength(list), Length);
    EXPECT_EQ(RepliesTexts(list).back(), std::make_pair(std::string("r99"), std::string("2")));
    // The values lie at the start, in the middle and at the end of the list. "new" comes twice on
    // purpose: the first time it is appended, the second time it must be found there and counted,
    // so the list grows by one.
    for (const char *value : {"r0", "r31", "r32", "r33", "r50", "r99", "new", "new", "r7"}) {
        ExpectLinkCountsFirstMatch("A", value);
    }
    EXPECT_EQ(XmlLength(list), Length + 1);
}

TEST_F(KavriLongListTest, RepliesLentBySimilarSentencesAreFoundWhereTheyWereMerged) {
    Create();
    LearnLongList("hello");
    Link("hallo", "r3");                   // a value "hello" already has: merged into it
    Link("hallo", "only");                 // a value "hello" gets only from "hallo": appended
    Link("hallo", "only2");                // and one more
    ASSERT_GT(Answer("hello").size(), 0u); // counts times ten, then the three lent replies
    XmlNode *list = RepliesOf("hello");
    ASSERT_EQ(XmlLength(list), Length + 2);
    for (const char *value : {"r3", "only", "only2", "only", "r3", "absent"}) {
        ExpectLinkCountsFirstMatch("hello", value);
    }
    const auto texts = RepliesTexts(list);
    // The answer took "r3" from 1 to 10 and the loan from "hallo" made it 11; the two links above
    // give 13. "only" was lent with 1 and linked twice, so 3. "absent" was appended, hence the
    // length of Length + 3.
    EXPECT_EQ(texts[3], std::make_pair(std::string("r3"), std::string("13")));
    EXPECT_EQ(texts[Length], std::make_pair(std::string("only"), std::string("3")));
    EXPECT_EQ(texts[Length + 1], std::make_pair(std::string("only2"), std::string("2")));
    EXPECT_EQ(XmlLength(list), Length + 3);
}

TEST_F(KavriLongListTest, AListReplacedAtLoadIsTheOneSearched) {
    std::string first, second;
    for (int i = 0; i < Length; i++) {
        first += "<reply><value>old" + std::to_string(i) + "</value><cooc>1</cooc></reply>";
        second += "<reply><value>new" + std::to_string(i) + "</value><cooc>5</cooc></reply>";
    }
    // "new7" now stands in the list twice, at position 7 with count 5 and at the end with count 9.
    // Links must go to the first of them: the two in the loop below make 7 there.
    second += "<reply><value>new7</value><cooc>9</cooc></reply>";
    WriteWholeFile(memoryFile, "<kavri><name>KAVRI</name><mem>"
                               "<sentence><value>A</value><occ>1</occ><replies>" +
                                   first +
                                   "</replies></sentence>"
                                   "<sentence><value>A</value><occ>1</occ><replies>" +
                                   second + "</replies></sentence></mem></kavri>");
    Create();
    ASSERT_EQ(XmlLength(RepliesOf("A")), Length + 1);
    // "old5" was known only to the first list, which the second one replaced. It has to be
    // appended as new; finding it would mean that the search still used the list that is gone.
    for (const char *value : {"new99", "new7", "old5", "new0", "new7"}) {
        ExpectLinkCountsFirstMatch("A", value);
    }
    EXPECT_EQ(RepliesTexts(RepliesOf("A"))[7].second, "7");
}

TEST_F(KavriLongListTest, ReleasedListsLeaveNothingBehindForTheirReusedRecords) {
    Create();
    // These addresses are kept for comparison only. After the reload the lists behind them are
    // released, so they must not be followed.
    std::vector<XmlNode *> released;
    for (const char *entry : {"A", "B", "C"}) {
        LearnLongList(entry, std::string("old") + entry);
        released.push_back(RepliesOf(entry));
    }
    Answer("A");
    Answer("Z"); // a temporary list, made and released
    Reload();    // the memory file was never saved: an empty memory
    ASSERT_EQ(RepliesOf("A"), nullptr);
    bool reused = false;
    for (int round = 0; round < 20; round++) {
        std::string entry = "E";
        entry += std::to_string(round);
        LearnLongList(entry, "new");
        XmlNode *list = RepliesOf(entry.c_str());
        reused = reused || std::find(released.begin(), released.end(), list) != released.end();
        // The old values were in lists that may have had the same address as this one, so they
        // have to be appended here with count 1. A search that still went by the former contents
        // of the address would count them in the wrong place. "new5" and "new60" must be found as
        // usual.
        for (const char *value : {"oldA5", "oldB50", "oldC99", "new5", "new60"}) {
            ExpectLinkCountsFirstMatch(entry, value);
        }
    }
    // Records are handed out again from the free list: some new list took an old address.
    EXPECT_TRUE(reused);
}

} // namespace
