/*
 * Tests of the compact reply lists of learning: whatever a run does between its lines, the
 * memory it saves and the answers it gives are those of the same run whose lists are all trees
 * at every step, as they were before learning kept them compact.
 */
#include "kavri.h"
#include "kavriPrivate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

/* What one step of a run does. */
enum class Act { Learn, Answer, Forget, Person, ForgetSentence, Save };

struct Step {
    Act act;
    std::string text;
};

/* A run mixing silent learning with everything that reads the lists: markup, quotes, names,
 * control bytes, a sentence of 40 different follow-ups (past the lengths where the lists get an
 * index), answers and @forget, a change of person, a sentence forgotten, a save midway. */
std::vector<Step> MixedRun() {
    const std::vector<std::string> pieces = {
        "a & b",    "x < y > z",         "\"quoted\"", "a \"lone quote", "Ann said hi",
        "hi KAVRI", "AnnKAVRI",          "<Ann>",      "tab\there",      "caf\xC3\xA9",
        "@ home",   "\\ backslash \\\"", "",           "again",          "again"};
    std::vector<Step> steps;
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % 1000;
    };
    for (int line = 0; line < 600; ++line) {
        if (line % 7 == 0) {
            steps.push_back({Act::Learn, "the hub"});
            steps.push_back({Act::Learn, "spoke " + std::to_string(line / 7 % 40)});
        }
        steps.push_back(
            {Act::Learn, pieces[next() % pieces.size()] + " " + pieces[next() % pieces.size()]});
        if (line == 150 || line == 400) {
            steps.push_back({Act::Answer, "the hub"});
            steps.push_back({Act::Forget, ""});
            steps.push_back({Act::Answer, "again again"});
        }
        if (line == 200) {
            steps.push_back({Act::Person, "Bob"});
        }
        if (line == 250) {
            steps.push_back({Act::ForgetSentence, "x &lt; y &gt; z again"});
        }
        if (line == 300) {
            steps.push_back({Act::Save, ""});
        }
    }
    steps.push_back({Act::Learn, "the hub"});
    return steps;
}

/* A memory to start from: a forgotten reply, a sentence of count 0 that keeps its replies and a
 * list with the draw's totals, which learning then extends as trees. */
constexpr const char *KavriStartMemory =
    "<kavri><name>KAVRI</name><mem>"
    "<sentence><value>the hub</value><occ>3</occ><replies>"
    "<reply><value>spoke 1</value><cooc>0</cooc></reply>"
    "<reply ur=\"4\"><value>spoke 2</value><cooc>4</cooc></reply></replies></sentence>"
    "<sentence><value>again again</value><occ>0</occ><replies>"
    "<reply><value>the hub</value><cooc>2</cooc></reply></replies></sentence>"
    "<sentence><value>spoke 1</value><occ>1</occ></sentence>"
    "<sentence><value>spoke 2</value><occ>4</occ></sentence>"
    "</mem></kavri>\n";

class KavriLearnedListsTest : public testing::Test {
  protected:
    void SetUp() override {
        directory = MakeTempDirectory("kavri_learned_");
        ASSERT_FALSE(directory.empty());
        KavriSetTraces(0);
    }
    void TearDown() override {
        KavriSetTraces(1);
        ASSERT_EQ(RemoveDirectoryTree(directory), 0);
    }

    /* The run of `steps` from `start` (a memory file's bytes, or none), the lists made trees
     * after every step when `trees`: the memory saved at the end, then each answer. */
    std::string Run(const std::vector<Step> &steps, const char *start, bool trees,
                    const std::string &name) {
        const std::string file = directory + "/" + name + ".xml";
        if (start != nullptr) {
            WriteWholeFile(file, start);
        }
        Kavri *kavri = KavriOpen(file.c_str(), 0, nullptr);
        EXPECT_NE(kavri, nullptr);
        KavriConversation *conversation = KavriConversationCreate("Ann");
        std::string answers;
        unsigned long long seed = 1;
        for (const Step &step : steps) {
            switch (step.act) {
            case Act::Learn:
                KavriConversationLearn(kavri, conversation, step.text.c_str());
                break;
            case Act::Answer: {
                char *answer = KavriConversationMessage(kavri, conversation, step.text.c_str(),
                                                        seed++, nullptr);
                answers += std::string("\n") + answer;
                free(answer);
                break;
            }
            case Act::Forget: {
                char *forgotten = KavriConversationForget(kavri, conversation);
                answers += std::string("\nforgot ") + (forgotten != nullptr ? forgotten : "");
                free(forgotten);
                break;
            }
            case Act::Person:
                KavriConversationSetPerson(conversation, step.text.c_str());
                break;
            case Act::ForgetSentence:
                answers += "\nknown " +
                           std::to_string(KavriForgetSentence(kavri, step.text.c_str()).known);
                break;
            case Act::Save:
                EXPECT_EQ(KavriSave(kavri, file.c_str()), 0);
                break;
            }
            if (trees) {
                KavriBuildReplyLists(kavri);
            }
        }
        EXPECT_EQ(KavriSave(kavri, file.c_str()), 0);
        KavriConversationFree(conversation);
        KavriKill(kavri);
        return ReadWholeFile(file) + answers;
    }

    std::string directory;
};

TEST_F(KavriLearnedListsTest, RunsGiveTheMemoryAndAnswersOfTreesAtEveryStep) {
    const std::vector<Step> steps = MixedRun();
    for (const char *start : {static_cast<const char *>(nullptr), KavriStartMemory}) {
        const std::string compact = Run(steps, start, false, "compact");
        const std::string trees = Run(steps, start, true, "trees");
        EXPECT_EQ(compact, trees) << (start != nullptr ? "from a memory" : "from nothing");
        EXPECT_NE(compact.find("<value>spoke 39</value>"), std::string::npos);
        EXPECT_NE(compact.find("forgot "), std::string::npos);
    }
}

TEST_F(KavriLearnedListsTest, SilentLearningSavesWhatTheTreesSave) {
    // Nothing but learning, where the lists stay compact up to the save: the save's own writing
    // of them against the tree writer's, the stored forms of names, markup and quotes included.
    std::vector<Step> steps;
    for (const Step &step : MixedRun()) {
        if (step.act == Act::Learn) {
            steps.push_back(step);
        }
    }
    EXPECT_EQ(Run(steps, nullptr, false, "compact"), Run(steps, nullptr, true, "trees"));
    EXPECT_EQ(Run(steps, KavriStartMemory, false, "compact"),
              Run(steps, KavriStartMemory, true, "trees"));
}

TEST_F(KavriLearnedListsTest, ListsReadAfterLearningAreTrees) {
    const std::string file = directory + "/kavri.xml";
    Kavri *kavri = KavriOpen(file.c_str(), 0, nullptr);
    ASSERT_NE(kavri, nullptr);
    for (const char *entry : {"one", "two", "one", "two", "three"}) {
        KavriAddEntry(kavri, entry, "Ann", nullptr);
    }
    XmlNode *list = KavriStoredReplies(kavri, "one");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(XmlToString(list)),
              "<replies><reply><value>two</value><cooc>2</cooc></reply>"
              "</replies>");
    // Learning goes on into the tree that the look-up made.
    KavriAddEntry(kavri, "one", "Ann", nullptr);
    KavriAddEntry(kavri, "four", "Ann", nullptr);
    EXPECT_EQ(std::string(XmlToString(KavriStoredReplies(kavri, "one"))),
              "<replies><reply><value>two</value><cooc>2</cooc></reply>"
              "<reply><value>four</value><cooc>1</cooc></reply></replies>");
    KavriKill(kavri);
}

} // namespace
