/*
 * Tests of forgetting: a reply text leaving one list, a sentence leaving the whole memory, and
 * the dialogue's last answer, which @forget takes back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

/* A record on no file, filled from {sentence, reply} links; traces off. */
class KavriForgetTest : public testing::Test {
  protected:
    void SetUp() override {
        KavriSetTraces(0);
        kavri = KavriCreate("");
        for (const auto &[sentence, reply] :
             std::vector<std::pair<const char *, const char *>>{{"Hello", "Hi"},
                                                                {"Hello", "Hey"},
                                                                {"Hi", "Hello"},
                                                                {"Hey", "Hi"},
                                                                {"Hey", "Hi"}}) {
            KavriAddLink(kavri, sentence, reply);
        }
    }
    void TearDown() override {
        KavriKill(kavri);
        KavriSetTraces(1);
    }
    std::string List(const char *sentence) {
        XmlNode *list = KavriStoredReplies(kavri, sentence);
        return list != nullptr ? XmlToString(list) : "(none)";
    }
    bool Counted(const char *sentence) {
        char *slot = nullptr;
        return KavriTableFind(kavri->tabSentenceOcc, sentence, &slot);
    }

    Kavri *kavri = nullptr;
};

TEST_F(KavriForgetTest, ForgetReplyKeepsItOnceWithCountZero) {
    // A copy left by an older version, behind the first, and a running total of a draw.
    XmlNode *hello = KavriStoredReplies(kavri, "Hello");
    XmlSetAttribute(hello->firstChild, "ur", "7");
    XmlAppendChild(hello, XmlClone(hello->firstChild));
    EXPECT_EQ(KavriForgetReply(kavri, "Hello", "Hi"), 2);
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hi</value><cooc>0</cooc></reply>"
                             "<reply><value>Hey</value><cooc>1</cooc></reply></replies>");
    EXPECT_EQ(List("Hey"), "<replies><reply><value>Hi</value><cooc>2</cooc></reply></replies>");
    EXPECT_EQ(KavriForgetReply(kavri, "Hello", "Hi"), 0); // forgotten already: stays so
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hi</value><cooc>0</cooc></reply>"
                             "<reply><value>Hey</value><cooc>1</cooc></reply></replies>");
    // A sentence without a list gets one, to hold what it must not be lent.
    EXPECT_EQ(KavriForgetReply(kavri, "nobody", "Hi"), 0);
    EXPECT_EQ(List("nobody"), "<replies><reply><value>Hi</value><cooc>0</cooc></reply></replies>");
    // Learning finds the list as it now is, and a forgotten reply learned again counts from 1.
    KavriAddLink(kavri, "Hello", "Hey");
    KavriAddLink(kavri, "Hello", "Hi");
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hi</value><cooc>1</cooc></reply>"
                             "<reply><value>Hey</value><cooc>2</cooc></reply></replies>");
}

TEST_F(KavriForgetTest, ForgetSentenceRemovesItEverywhere) {
    const int before = KavriGetNumberOfSentences(kavri);
    const KavriForgotten forgotten = KavriForgetSentence(kavri, "Hi");
    EXPECT_TRUE(forgotten.known);
    EXPECT_EQ(forgotten.count, 3);
    EXPECT_EQ(forgotten.ownReplies, 1);
    EXPECT_EQ(forgotten.asReply, 2);
    EXPECT_EQ(forgotten.lists, 2);
    EXPECT_FALSE(Counted("Hi"));
    EXPECT_TRUE(Counted("Hello") && Counted("Hey"));
    EXPECT_EQ(KavriGetNumberOfSentences(kavri), before - 1);
    EXPECT_EQ(List("Hi"), "<replies></replies>");
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hey</value><cooc>1</cooc></reply></replies>");
    EXPECT_EQ(List("Hey"), "<replies></replies>");

    const KavriForgotten nothing = KavriForgetSentence(kavri, "never said");
    EXPECT_FALSE(nothing.known);
    EXPECT_EQ(nothing.asReply, 0);
}

TEST_F(KavriForgetTest, LastAnswerIsTakenBackOnceAndOnlyWhenThereWasOne) {
    struct Case {
        const char *entry;
        const char *answer; /* the one the bot can give, or null */
        const char *list;   /* the entry's list afterwards */
    };
    // "Hey" answers from its own list, "Good evening" with what "Good morning" lends it,
    // "nobody" not at all.
    KavriAddLink(kavri, "Good morning", "Morning!");
    const Case cases[] = {
        {"Hey", "Hi", "<replies><reply><value>Hi</value><cooc>0</cooc></reply></replies>"},
        {"Good evening", "Morning!",
         "<replies><reply><value>Morning!</value><cooc>0</cooc></reply></replies>"},
        {"nobody", nullptr, "(none)"},
    };
    for (const Case &answerCase : cases) {
        KavriLastAnswer last;
        KavriAddEntry(kavri, answerCase.entry, "User", nullptr);
        char *shown = KavriGetSentence(kavri, answerCase.entry, "User");
        last.Remember(kavri, answerCase.entry, "User", shown);
        free(shown);
        char *forgotten = last.Forget(kavri);
        EXPECT_STREQ(forgotten, answerCase.answer) << answerCase.entry;
        free(forgotten);
        EXPECT_EQ(List(answerCase.entry), answerCase.list);
        EXPECT_STREQ(kavri->lastSentence, answerCase.entry); // the next line answers it
        EXPECT_EQ(last.Forget(kavri), nullptr);              // already forgotten
        // Nothing is left to answer with: neither the own list nor the similar sentences.
        shown = KavriGetSentence(kavri, answerCase.entry, "User");
        EXPECT_STREQ(shown, KavriNoReply) << answerCase.entry;
        free(shown);
    }
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hi</value><cooc>1</cooc></reply>"
                             "<reply><value>Hey</value><cooc>1</cooc></reply></replies>");
}

TEST_F(KavriForgetTest, ALentReplyForgottenIsNotLentAgainUntilLearned) {
    KavriAddLink(kavri, "Good morning", "Morning!");
    KavriAddLink(kavri, "Good evening", "Evening!");
    // The answer's merge puts the lent reply into the entry's own list: forgotten there, it
    // takes nothing from what "Good morning" lends at the answers after.
    free(KavriGetSentence(kavri, "Good evening", "User"));
    ASSERT_NE(List("Good evening").find("Morning!"), std::string::npos);
    EXPECT_TRUE(KavriForgetLastReply(kavri, "Good evening", "Morning!"));
    for (int answer = 0; answer < 20; ++answer) {
        char *shown = KavriGetSentence(kavri, "Good evening", "User");
        EXPECT_STREQ(shown, "Evening!");
        free(shown);
    }
    EXPECT_EQ(List("Good morning"),
              "<replies><reply><value>Morning!</value><cooc>1</cooc></reply></replies>");
    // Taught again for that entry, it counts from 1.
    KavriAddLink(kavri, "Good evening", "Morning!");
    XmlNode *list = KavriStoredReplies(kavri, "Good evening");
    EXPECT_EQ(KavriReplyCount(KavriRepliesGetReply(list, "Morning!")), 1);
}

TEST_F(KavriForgetTest, AReplyForgottenByOneSentenceIsStillLentByTheOthers) {
    KavriAddLink(kavri, "Good morning", "Morning!");
    KavriAddLink(kavri, "Good morning", "Hi");
    KavriForgetReply(kavri, "Good morning", "Morning!");
    EXPECT_FALSE(KavriReplyLent(kavri, "Good evening", "Morning!"));
    EXPECT_TRUE(KavriReplyLent(kavri, "Good evening", "Hi"));
    KavriAddLink(kavri, "Good mourning", "Morning!");
    EXPECT_TRUE(KavriReplyLent(kavri, "Good evening", "Morning!"));
    EXPECT_FALSE(KavriReplyLent(kavri, "Good evening", "Evening!"));
}

TEST_F(KavriForgetTest, NothingToTakeBackWithoutAnEntryOrAnAnswer) {
    EXPECT_FALSE(KavriForgetLastReply(kavri, nullptr, "Hi"));
    EXPECT_FALSE(KavriForgetLastReply(kavri, "Hello", nullptr));
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hi</value><cooc>1</cooc></reply>"
                             "<reply><value>Hey</value><cooc>1</cooc></reply></replies>");
}

} // namespace
