/*
 * Tests of one conversation's state over a shared memory: each conversation learns after its own
 * last sentence, a line means what the console's learning and answer make of it, and @forget
 * takes back that conversation's last answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

/* A memory on no file; traces off. */
class KavriConversationTest : public testing::Test {
  protected:
    void SetUp() override {
        KavriSetTraces(0);
        kavri = KavriCreate("");
    }
    void TearDown() override {
        KavriConversationFree(ann);
        KavriConversationFree(bob);
        KavriKill(kavri);
        KavriSetTraces(1);
    }
    /* One line of `conversation`; the answer as shown. */
    std::string Say(KavriConversation *conversation, const char *text, int *taught = nullptr) {
        char *answer = KavriConversationMessage(kavri, conversation, text, 7, taught);
        std::string shown = answer;
        free(answer);
        return shown;
    }
    std::string List(const char *sentence) {
        XmlNode *list = KavriStoredReplies(kavri, sentence);
        return list != nullptr ? XmlToString(list) : "(none)";
    }

    Kavri *kavri = nullptr;
    KavriConversation *ann = KavriConversationCreate("Ann");
    KavriConversation *bob = KavriConversationCreate(nullptr);
};

TEST_F(KavriConversationTest, EachConversationFollowsItsOwnLastSentence) {
    int taught = 0;
    EXPECT_EQ(Say(ann, "Good morning", &taught), "I have no reply to that. Please teach me.");
    EXPECT_EQ(taught, 1);
    EXPECT_EQ(Say(bob, "Good night"), "I have no reply to that. Please teach me.");
    // Ann's next line answers her own sentence, not Bob's, which came last.
    Say(ann, "Morning to you");
    EXPECT_EQ(List("Good morning"),
              "<replies><reply><value>Morning to you</value><cooc>1</cooc></reply></replies>");
    EXPECT_EQ(List("Good night"), "(none)");
    // And what Ann taught is answered to Bob.
    EXPECT_EQ(Say(bob, "Good morning", &taught), "Morning to you");
    EXPECT_EQ(taught, 0);
    EXPECT_STREQ(KavriConversationLastSentence(bob), "Morning to you");
    EXPECT_EQ(kavri->lastSentence, nullptr); // the record's own stays as it was
}

TEST_F(KavriConversationTest, PersonIsTheUttererOfItsLines) {
    EXPECT_STREQ(KavriConversationPerson(bob), "User");
    Say(ann, "I am Ann");
    EXPECT_EQ(List("I am Ann"), "(none)");
    char *count = nullptr;
    EXPECT_TRUE(KavriTableFind(kavri->tabSentenceOcc, "I am @user@", &count));
    KavriConversationSetPerson(ann, "Anna");
    EXPECT_STREQ(KavriConversationPerson(ann), "Anna");
    KavriConversationSetPerson(ann, nullptr);
    EXPECT_STREQ(KavriConversationPerson(ann), "User");
}

TEST_F(KavriConversationTest, OneConversationGivesTheConsolesMemory) {
    // The console's steps on a second memory, by hand, for the same lines and seeds.
    Kavri *byHand = KavriCreate("");
    const char *lines[] = {"Hello", "Hi there", "Hello", "How are you?", "Hello", "Fine & you"};
    for (const char *line : lines) {
        Say(ann, line);
        KavriAddEntry(byHand, line, "Ann", nullptr);
        free(KavriGetSentenceSeeded(byHand, line, "Ann", 7));
    }
    const std::string dir = MakeTempDirectory("kavri-conversation-");
    ASSERT_EQ(KavriSave(kavri, (dir + "/a.xml").c_str()), 0);
    ASSERT_EQ(KavriSave(byHand, (dir + "/b.xml").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(dir + "/a.xml"), ReadWholeFile(dir + "/b.xml"));
    EXPECT_STREQ(KavriConversationLastSentence(ann), byHand->lastSentence);
    KavriKill(byHand);
    RemoveDirectoryTree(dir);
}

TEST_F(KavriConversationTest, ForgetTakesBackThatConversationsLastAnswer) {
    Say(ann, "Ping");
    Say(ann, "Pong &lt;1&gt;"); // taught as the answer to "Ping"
    EXPECT_EQ(Say(bob, "Ping"), "Pong &lt;1&gt;");
    char *forgotten = KavriConversationForget(kavri, ann);
    EXPECT_EQ(forgotten, nullptr); // Ann's last line got no answer: nothing of hers to take back
    forgotten = KavriConversationForget(kavri, bob);
    ASSERT_NE(forgotten, nullptr);
    EXPECT_STREQ(forgotten, "Pong &lt;1&gt;"); // shown as typed
    free(forgotten);
    EXPECT_EQ(KavriConversationTaught(bob), 1);
    EXPECT_STREQ(KavriConversationLastSentence(bob), "Ping");
    EXPECT_EQ(List("Ping"), "<replies></replies>");
    EXPECT_EQ(KavriConversationForget(kavri, bob), nullptr);
}

TEST_F(KavriConversationTest, SilentLearningDropsTheLastAnswer) {
    Say(ann, "Ping");
    Say(ann, "Pong");
    Say(ann, "Ping");
    KavriConversationLearn(kavri, ann, "Later");
    EXPECT_STREQ(KavriConversationLastSentence(ann), "Later");
    EXPECT_EQ(KavriConversationTaught(ann), 0);
    EXPECT_EQ(KavriConversationForget(kavri, ann), nullptr);
}

TEST_F(KavriConversationTest, TheSameSeedGivesTheSameAnswers) {
    // Many replies to one sentence: the draw decides, and its seed decides the draw.
    for (int reply = 0; reply < 20; ++reply) {
        KavriAddLink(kavri, "Q", ("A" + std::to_string(reply)).c_str());
    }
    Kavri *twin = KavriCreate("");
    for (int reply = 0; reply < 20; ++reply) {
        KavriAddLink(twin, "Q", ("A" + std::to_string(reply)).c_str());
    }
    KavriConversation *twinConversation = KavriConversationCreate("Ann");
    std::string answers, twinAnswers;
    for (unsigned long long step = 1; step <= 10; ++step) {
        char *answer = KavriConversationMessage(kavri, ann, "Q", KavriStepSeed(5, step), nullptr);
        char *twinAnswer =
            KavriConversationMessage(twin, twinConversation, "Q", KavriStepSeed(5, step), nullptr);
        answers += std::string(answer) + ",";
        twinAnswers += std::string(twinAnswer) + ",";
        free(answer);
        free(twinAnswer);
    }
    EXPECT_EQ(answers, twinAnswers);
    EXPECT_NE(KavriStepSeed(5, 1), KavriStepSeed(5, 2));
    EXPECT_NE(KavriStepSeed(5, 1), KavriStepSeed(6, 1));
    KavriConversationFree(twinConversation);
    KavriKill(twin);
}

TEST(KavriConversationId, ValidIds) {
    struct Case {
        const char *id;
        int valid;
    } const cases[] = {{"console", 1},
                       {"a", 1},
                       {"A-z_0.9", 1},
                       {"", 0},
                       {"with space", 0},
                       {"slash/", 0},
                       {"\xC3\xA9", 0},
                       {"0123456789012345678901234567890123456789012345678901234567890123", 1},
                       {"01234567890123456789012345678901234567890123456789012345678901234", 0}};
    for (const Case &test : cases) {
        EXPECT_EQ(KavriConversationIdValid(test.id), test.valid) << test.id;
    }
    EXPECT_EQ(KavriConversationIdValid(nullptr), 0);
}

} // namespace
