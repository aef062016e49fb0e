/*
 * Tests of the bounded reply lists: the replies that similar sentences lend an answer are merged
 * into the first reply of their text, and every draw gives each text exactly the chance it has
 * with separate copies. The chances are computed exactly, from the running totals ("ur") that
 * the draw writes on the list: a reply's share is its total minus the one before it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EditionDistance.h"
#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

using Pairs = std::vector<std::pair<const char *, const char *>>;

/* A reply list built from {value, cooc} pairs. */
XmlNode *MakeReplies(const Pairs &replies) {
    XmlNode *list = XmlElementCreate("replies");
    for (const auto &[value, cooc] : replies) {
        XmlAppendChild(
            list, Element("reply", {XmlLeafCreate("value", value), XmlLeafCreate("cooc", cooc)}));
    }
    return list;
}

/* Each text's share of the draw, and the whole: what the draw just wrote on `list`. */
struct Shares {
    std::map<std::string, long long> byText;
    long long total = 0;
    bool operator==(const Shares &other) const = default;
};

Shares SharesAfterDraw(XmlNode *list) {
    KavriChooseReplySeeded(list, 50, 1);
    Shares shares;
    for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
        if (KavriReplyDrawable(reply)) {
            const long long runningTotal = KavriAttributeGetLong(reply, "ur");
            shares.byText[KavriReplyValue(reply)] += runningTotal - shares.total;
            shares.total = runningTotal;
        }
    }
    return shares;
}

/* True when no two usable replies of `list` have the same text. */
bool TextsAreDistinct(XmlNode *list) {
    std::set<std::string> seen;
    for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
        if (KavriReplyUsable(reply) && !seen.insert(KavriReplyValue(reply)).second) {
            return false;
        }
    }
    return true;
}

size_t Occurrences(const std::string &text, const std::string &piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

/* A record on a memory file of a fresh directory, its traces off. */
class KavriBoundedLists : public testing::Test {
  protected:
    void SetUp() override {
        directory = MakeTempDirectory("kavri_reply_");
        ASSERT_FALSE(directory.empty());
        KavriSetTraces(0);
        kavri = KavriCreate((directory + "/kavri.xml").c_str());
    }
    void TearDown() override {
        KavriKill(kavri);
        KavriSetTraces(1);
        ASSERT_EQ(RemoveDirectoryTree(directory), 0);
    }
    /* The separate-copies model of an answer: `list` (taken over; null: a new one) with a copy
     * of every reply of the similar sentences' lists appended, in key order, but for the copies
     * that cannot be drawn for the entry: those forgotten by the lending sentence, and those of
     * a text that `list` holds forgotten. */
    XmlNode *SeparateCopies(XmlNode *list, const char *entry) {
        if (list == nullptr) {
            list = XmlElementCreate("replies");
        }
        std::set<std::string> forgotten;
        for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
            if (KavriReplyForgotten(reply)) {
                forgotten.insert(KavriReplyValue(reply));
            }
        }
        StrSearchTable *table = kavri->tabSentenceReplies;
        StrSearchIteratorReset(table);
        while (const char *key = StrSearchNext(table)) {
            auto *similar = reinterpret_cast<XmlNode *>(table->table[table->currentPos].value);
            if (StringsAreSimilar(key, entry) > 0 && similar != nullptr) {
                for (XmlNode *reply = similar->firstChild; reply != nullptr;
                     reply = reply->nextSibling) {
                    if (KavriReplyDrawable(reply) && !forgotten.contains(KavriReplyValue(reply))) {
                        XmlAppendChild(list, XmlClone(reply));
                    }
                }
            }
        }
        return list;
    }

    std::string directory;
    Kavri *kavri = nullptr;
};

struct AnswerCase {
    const char *name;
    bool hasStoredList;
    Pairs stored;                                        /* the entry's stored list */
    std::vector<std::pair<const char *, Pairs>> similar; /* other sentences and their lists */
};

const AnswerCase AnswerCases[] = {
    {"SimilarListsShareATextAndNoListIsStored",
     false,
     {},
     {{"R101", {{"a", "1"}, {"b", "2"}}}, {"R102", {{"a", "3"}, {"c", "4"}}}}},
    {"StoredListHoldsTheLentTexts",
     true,
     {{"a", "50"}, {"d", "10"}},
     {{"R101", {{"a", "1"}, {"d", "2"}}}, {"R102", {{"a", "3"}}}, {"zzzzzz", {{"a", "9"}}}}},
    {"StoredListSavedWithCopies",
     true,
     {{"a", "5"}, {"b", "1"}, {"a", "7"}, {"b", "3"}},
     {{"R101", {{"b", "2"}, {"e", "1"}}}}},
    {"ForgottenRepliesAndALongList",
     true,
     {{"a", "0"}, {"b", "0"}, {"d", "2"}},
     {{"R101", {{"a", "3"}, {"b", "4"}, {"c", "0"}, {"d", "0"}}}, {"R110", {{"x", "6"}}}}},
    {"ForgottenByTheLenderOnly",
     false,
     {},
     {{"R101", {{"a", "0"}, {"b", "1"}}}, {"R102", {{"a", "5"}}}}},
};

class KavriAnswerCases : public KavriBoundedLists,
                         public testing::WithParamInterface<AnswerCase> {};

TEST_P(KavriAnswerCases, EachTextKeepsTheChanceOfItsSeparateCopies) {
    const AnswerCase &testCase = GetParam();
    for (const auto &[sentence, pairs] : testCase.similar) {
        KavriStoredRepliesPut(kavri, sentence, MakeReplies(pairs));
    }
    XmlNode *stored = nullptr;
    if (testCase.hasStoredList) {
        stored = MakeReplies(testCase.stored);
        KavriStoredRepliesPut(kavri, "R100", stored);
    }
    XmlNode *model = SeparateCopies(stored != nullptr ? XmlClone(stored) : nullptr, "R100");
    size_t copies = 0;
    for (XmlNode *reply = model->firstChild; reply != nullptr; reply = reply->nextSibling) {
        ++copies;
    }
    copies -= testCase.stored.size();

    KavriSetTraces(1);
    XmlNode *merged = nullptr;
    const std::string trace = CapturedStderr(
        [&] { merged = KavriRepliesAddSimilar("R100", stored, kavri->tabSentenceReplies); });
    KavriSetTraces(0);
    ASSERT_NE(merged, nullptr);
    if (stored != nullptr) {
        EXPECT_EQ(merged, stored);
        KavriStoredRepliesChanged(kavri, "R100");
    }
    // One trace line per copy lent, merged, appended or dropped.
    size_t lent = 0;
    for (const auto &[sentence, pairs] : testCase.similar) {
        lent += StringsAreSimilar(sentence, "R100") > 0 ? pairs.size() : 0;
    }
    EXPECT_EQ(Occurrences(trace, " XmlAppendChild ***\n"), lent);
    EXPECT_LE(copies, lent);
    EXPECT_TRUE(TextsAreDistinct(merged));
    EXPECT_EQ(SharesAfterDraw(merged), SharesAfterDraw(model));
    if (stored == nullptr) {
        XmlFree(merged);
    }
    XmlFree(model);
}

INSTANTIATE_TEST_SUITE_P(Answers, KavriAnswerCases, testing::ValuesIn(AnswerCases),
                         [](const testing::TestParamInfo<AnswerCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(KavriBoundedLists, RepeatedAnswersMatchTheGrowingCopiesRoundAfterRound) {
    // Each answer multiplies the stored counts by ten and lends the similar replies again: the
    // model keeps every copy, the memory one reply per text.
    KavriStoredRepliesPut(kavri, "R101", MakeReplies({{"a", "2"}, {"c", "1"}}));
    KavriStoredRepliesPut(kavri, "R100", MakeReplies({{"a", "1"}, {"b", "1"}}));
    XmlNode *model = XmlClone(KavriStoredReplies(kavri, "R100"));
    for (int round = 0; round < 4; ++round) {
        free(KavriGetSentence(kavri, "R100", "User"));
        KavriRepliesMultiply(model, 10);
        model = SeparateCopies(model, "R100");
        XmlNode *stored = KavriStoredReplies(kavri, "R100");
        EXPECT_TRUE(TextsAreDistinct(stored));
        EXPECT_EQ(XmlLength(stored), 3);
        EXPECT_EQ(SharesAfterDraw(stored), SharesAfterDraw(model)) << "round " << round;
    }
    EXPECT_EQ(XmlLength(model), 2 + 4 * 2);
    XmlFree(model);
}

/* A reply of `value` with the count `cooc` and the running total `ur`. */
XmlNode *MakeReply(const char *value, const char *cooc, const char *ur = nullptr) {
    XmlNode *reply = Element("reply", {XmlLeafCreate("value", value), XmlLeafCreate("cooc", cooc)});
    if (ur != nullptr) {
        XmlSetAttribute(reply, "ur", ur);
    }
    return reply;
}

TEST(KavriReplyMerger, CompactMergesLaterCopiesIntoTheFirst) {
    XmlNode *list = MakeReplies({{"a", "5"}, {"b", "2147483000"}, {"a", "7"}, {"c", "2"}});
    XmlAppendChild(list, MakeReply("b", "1000", "9"));
    XmlAppendChild(list, Element("reply", {XmlLeafCreate("value", "c")})); // no count: stays
    KavriReplyMerger merger(list);
    EXPECT_EQ(merger.Compact(), 2);
    EXPECT_STREQ(XmlToString(list), "<replies>"
                                    "<reply><value>a</value><cooc>12</cooc></reply>"
                                    "<reply><value>b</value><cooc>2147483647</cooc></reply>"
                                    "<reply><value>c</value><cooc>2</cooc></reply>"
                                    "<reply><value>c</value></reply></replies>");
    EXPECT_EQ(merger.Compact(), 0);
    XmlFree(list);
}

TEST(KavriReplyMerger, AddMergesIntoTheFirstUsableReplyOrAppends) {
    XmlNode *list = MakeReplies({});
    XmlAppendChild(list, Element("reply", {XmlLeafCreate("value", "a")}));
    XmlAppendChild(list, MakeReply("a", "1", "4"));
    XmlAppendChild(list, MakeReply("a", "3"));
    KavriReplyMerger merger(list);
    EXPECT_TRUE(merger.Add(MakeReply("a", "2", "77"))); // the copy's running total goes with it
    EXPECT_FALSE(merger.Add(MakeReply("d", "1")));
    EXPECT_TRUE(merger.Add(MakeReply("d", "2")));
    EXPECT_FALSE(merger.Add(Element("reply", {XmlLeafCreate("value", "d")})));
    EXPECT_STREQ(XmlToString(list), "<replies><reply><value>a</value></reply>"
                                    "<reply ur=\"4\"><value>a</value><cooc>3</cooc></reply>"
                                    "<reply><value>a</value><cooc>3</cooc></reply>"
                                    "<reply><value>d</value><cooc>3</cooc></reply>"
                                    "<reply><value>d</value></reply></replies>");
    XmlFree(list);
}

/* kavri-mem's compact is the merger's Compact on each list: a draw over the compacted list gives
 * every text the chance it had over the list with its copies. */
TEST(KavriReplyMerger, CompactKeepsTheChanceOfEveryText) {
    const Pairs lists[] = {
        {{"a", "5"}, {"b", "1"}, {"a", "7"}},
        {{"a", "1"}, {"a", "1"}, {"a", "1"}, {"b", "3"}, {"c", "2"}},
        {{"big", "2000000000"}, {"small", "1"}, {"big", "100000000"}, {"small", "2"}},
        {{"only", "4"}},
    };
    for (const Pairs &pairs : lists) {
        XmlNode *original = MakeReplies(pairs);
        XmlNode *compacted = XmlClone(original);
        KavriSetTraces(0);
        KavriReplyMerger(compacted).Compact();
        EXPECT_TRUE(TextsAreDistinct(compacted));
        EXPECT_EQ(SharesAfterDraw(compacted), SharesAfterDraw(original)) << XmlToString(original);
        KavriSetTraces(1);
        XmlFree(original);
        XmlFree(compacted);
    }
}

/* A text forgotten in a list stays forgotten whatever is merged into it, and a forgotten copy
 * makes its text forgotten: compact and kavri-mem's merge keep what was forgotten. */
TEST(KavriReplyMerger, AForgottenTextStaysForgotten) {
    XmlNode *list = MakeReplies({{"a", "1"},
                                 {"a", "1"},
                                 {"b", "3"},
                                 {"c", "0"},
                                 {"b", "0"},
                                 {"c", "2"},
                                 {"x", "0"},
                                 {"x", "0"}});
    KavriReplyMerger merger(list);
    EXPECT_EQ(merger.Compact(), 4);
    EXPECT_STREQ(XmlToString(list), "<replies><reply><value>a</value><cooc>2</cooc></reply>"
                                    "<reply><value>b</value><cooc>0</cooc></reply>"
                                    "<reply><value>c</value><cooc>0</cooc></reply>"
                                    "<reply><value>x</value><cooc>0</cooc></reply></replies>");
    EXPECT_TRUE(merger.Add(MakeReply("c", "5")));
    EXPECT_TRUE(merger.Add(MakeReply("a", "0")));
    EXPECT_FALSE(merger.Add(MakeReply("y", "0"))); // kept, forgotten, for the list's sentence
    EXPECT_STREQ(XmlToString(list), "<replies><reply><value>a</value><cooc>0</cooc></reply>"
                                    "<reply><value>b</value><cooc>0</cooc></reply>"
                                    "<reply><value>c</value><cooc>0</cooc></reply>"
                                    "<reply><value>x</value><cooc>0</cooc></reply>"
                                    "<reply><value>y</value><cooc>0</cooc></reply></replies>");
    XmlFree(list);
}

/* Copies lent by similar sentences: a forgotten one lends nothing, and a text the list holds
 * forgotten takes nothing from the copies lent. */
TEST(KavriReplyMerger, LentCopiesLeaveForgottenTextsAlone) {
    XmlNode *list = MakeReplies({{"a", "0"}, {"b", "2"}});
    KavriReplyMerger merger(list, KavriReplyMerger::Lent);
    EXPECT_TRUE(merger.Add(MakeReply("a", "4")));
    EXPECT_TRUE(merger.Add(MakeReply("b", "0")));
    EXPECT_TRUE(merger.Add(MakeReply("c", "0")));
    EXPECT_FALSE(merger.Add(MakeReply("d", "1")));
    EXPECT_STREQ(XmlToString(list), "<replies><reply><value>a</value><cooc>0</cooc></reply>"
                                    "<reply><value>b</value><cooc>2</cooc></reply>"
                                    "<reply><value>d</value><cooc>1</cooc></reply></replies>");
    XmlFree(list);
}

/* Teaching R100..R139 with an answer each, then saying each once: with a copy appended per lent
 * reply the memory grew from 10 KB to 114 MB; merged it stays near 100 KB (96 KB measured). */
TEST_F(KavriBoundedLists, SessionOfSimilarShortSentencesStaysSmall) {
    for (int n = 100; n < 140; ++n) {
        KavriAddEntry(kavri, ("R" + std::to_string(n)).c_str(), "User", "lessons");
        KavriAddEntry(kavri, ("answer " + std::to_string(n)).c_str(), "User", "lessons");
    }
    KavriSetLastSentence(kavri, nullptr);
    for (int n = 100; n < 140; ++n) {
        const std::string entry = "R" + std::to_string(n);
        KavriAddEntry(kavri, entry.c_str(), "User", nullptr);
        free(KavriGetSentence(kavri, entry.c_str(), "User"));
    }
    const std::string file = directory + "/kavri.xml";
    KavriSave(kavri, file.c_str());
    EXPECT_LT(ReadWholeFile(file).size(), 200000u);
    StrSearchTable *table = kavri->tabSentenceReplies;
    for (int index = 0; index < table->numberOfElements; ++index) {
        EXPECT_TRUE(TextsAreDistinct(reinterpret_cast<XmlNode *>(table->table[index].value)))
            << table->table[index].key;
    }
}

} // namespace
