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

TEST_F(KavriForgetTest, ForgetReplyRemovesEveryCopyFromOneList) {
    // A copy left by an older version, behind the first.
    XmlAppendChild(KavriStoredReplies(kavri, "Hello"),
                   XmlClone(KavriStoredReplies(kavri, "Hello")->firstChild));
    EXPECT_EQ(KavriForgetReply(kavri, "Hello", "Hi"), 2);
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hey</value><cooc>1</cooc></reply></replies>");
    EXPECT_EQ(List("Hey"), "<replies><reply><value>Hi</value><cooc>2</cooc></reply></replies>");
    EXPECT_EQ(KavriForgetReply(kavri, "Hello", "Hi"), 0);
    EXPECT_EQ(KavriForgetReply(kavri, "nobody", "Hi"), 0);
    // Learning finds the list as it now is.
    KavriAddLink(kavri, "Hello", "Hey");
    EXPECT_EQ(List("Hello"), "<replies><reply><value>Hey</value><cooc>2</cooc></reply></replies>");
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
        bool answered; /* the bot drew an answer from the entry's list */
    };
    // "Hey" has one reply, "nobody" none at all.
    for (const Case &answerCase : {Case{"Hey", true}, Case{"nobody", false}}) {
        KavriLastAnswer last;
        KavriAddEntry(kavri, answerCase.entry, "User", nullptr);
        char *shown = KavriGetSentence(kavri, answerCase.entry, "User");
        last.Remember(kavri, answerCase.entry, "User", shown);
        free(shown);
        char *forgotten = last.Forget(kavri);
        EXPECT_EQ(forgotten != nullptr, answerCase.answered) << answerCase.entry;
        if (forgotten != nullptr) {
            EXPECT_STREQ(forgotten, "Hi");
            EXPECT_EQ(List("Hey"), "<replies></replies>");
        }
        free(forgotten);
        EXPECT_STREQ(kavri->lastSentence, answerCase.entry); // the next line answers it
        EXPECT_EQ(last.Forget(kavri), nullptr);              // already forgotten
    }
}

TEST_F(KavriForgetTest, AnAnswerLentBySimilarSentencesIsNotInTheEntrysList) {
    KavriAddLink(kavri, "Good morning", "Morning!");
    KavriLastAnswer last;
    char *shown = KavriGetSentence(kavri, "Good evening", "User");
    ASSERT_STREQ(shown, "Morning!");
    last.Remember(kavri, "Good evening", "User", shown);
    free(shown);
    EXPECT_EQ(last.Forget(kavri), nullptr);
    EXPECT_EQ(List("Good morning"),
              "<replies><reply><value>Morning!</value><cooc>1</cooc></reply></replies>");
}

} // namespace
