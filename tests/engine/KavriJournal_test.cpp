/*
 * Tests of the store's journal: a journal left by a run that stopped at any point gives back the
 * memory and the conversations of that run, byte for byte; torn and damaged records; and a
 * checkpoint stopped at each of its stages, as a kill would stop it.
 *
 * A run "killed" here is a copy of its directory taken while its store is open: what a kill
 * leaves on disk is exactly what the files hold at that moment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kavriJournal.h"
#include "kavriPrivate.h"

namespace {

/* One step of a run. */
struct Step {
    char kind; /* 'm' message, 'f' forget, 'e' end, 's' silent learning */
    const char *id;
    const char *person; /* null: as the conversation has it */
    const char *text;
};

/* Three conversations over one memory, with a forget, an end and replies with several choices. */
const std::vector<Step> KavriRun = {
    {'m', "ann", "Ann", "Hello"},
    {'m', "ann", nullptr, "Hi Ann"},
    {'m', "bob", "Bob", "Hello"},
    {'m', "bob", nullptr, "Hey Bob"},
    {'m', "cy", "Cy", "Hello"},
    {'m', "ann", nullptr, "Hello"},
    {'f', "ann", nullptr, nullptr},
    {'m', "ann", nullptr, "Good day"},
    {'m', "bob", nullptr, "Hi Ann"},
    {'e', "cy", nullptr, nullptr},
    {'m', "cy", "Cyd", "Hello again"},
    {'m', "bob", "Robert", "Hello"},
    {'m', "ann", nullptr, "\"Quoted\" & <b>"},
    {'m', "cy", nullptr, "Hello"},
};

const KavriStoreOptions KavriJournalled = {1, "kavri"};

class KavriJournalTest : public testing::Test {
  protected:
    void SetUp() override {
        KavriSetTraces(0);
        dir = MakeTempDirectory("kavri-journal-");
        scratch = MakeTempDirectory("kavri-journal-state-");
        ASSERT_FALSE(dir.empty() || scratch.empty());
    }
    void TearDown() override {
        KavriSetCheckpointFault(nullptr);
        KavriStoreClose(store, nullptr);
        RemoveDirectoryTree(dir);
        RemoveDirectoryTree(scratch);
        KavriSetTraces(1);
    }
    std::string Memory(const std::string &name = "kavri.xml") { return dir + "/" + name; }

    /* Applies step `index` of the run (its seed from the index). */
    static void Apply(KavriStore *on, size_t index) {
        const Step &step = KavriRun[index];
        char *error = nullptr;
        if (step.kind == 'm') {
            int taught = 0;
            char *answer = KavriStoreMessage(on, step.id, step.person, step.text,
                                             KavriStepSeed(3, index + 1), &taught, &error);
            ASSERT_NE(answer, nullptr) << error;
            free(answer);
        } else if (step.kind == 'f') {
            char *forgotten = nullptr;
            ASSERT_GE(KavriStoreForget(on, step.id, &forgotten, &error), 0) << error;
            free(forgotten);
        } else if (step.kind == 'e') {
            ASSERT_EQ(KavriStoreEnd(on, step.id, &error), 0) << error;
        } else {
            ASSERT_EQ(KavriStoreLearn(on, step.id, step.person, step.text, &error), 0) << error;
        }
    }
    static void Sync(KavriStore *on) {
        char *error = nullptr;
        ASSERT_EQ(KavriStoreSync(on, &error), 0) << error;
    }

    /* The memory's bytes as saved, and the conversations' contexts, of a store. */
    static std::string State(KavriStore *on, const std::string &scratch) {
        EXPECT_EQ(KavriSave(KavriStoreMemory(on), scratch.c_str()), 0);
        std::string state = ReadWholeFile(scratch);
        for (const char *id : {"ann", "bob", "cy"}) {
            const KavriConversation *conversation = KavriStoreConversation(on, id);
            state += std::string("\n") + id + ": ";
            if (conversation != nullptr) {
                const char *last = KavriConversationLastSentence(conversation);
                state += std::string(KavriConversationPerson(conversation)) + " | " +
                         (last != nullptr ? last : "(none)") + " | " +
                         std::to_string(KavriConversationTaught(conversation)) + " | " +
                         std::to_string(conversation->lastAnswer.Sentence() != nullptr);
            }
        }
        return state;
    }

    /* The state after the first `count` steps of the run, made without a journal. */
    std::string Reference(size_t count) {
        const std::string reference = dir + "/reference";
        std::filesystem::create_directory(reference);
        const KavriStoreOptions plain = {0, "kavri"};
        KavriStore *on = KavriStoreOpen((reference + "/kavri.xml").c_str(), &plain, nullptr);
        for (size_t index = 0; index < count; ++index) {
            Apply(on, index);
        }
        std::string state = State(on, reference + "/state.xml");
        KavriStoreClose(on, nullptr);
        std::filesystem::remove_all(reference);
        return state;
    }

    /* Copies the run's files as a kill would leave them into a fresh directory; its memory. */
    std::string Killed() {
        const std::string copy = dir + "/killed" + std::to_string(++kills);
        std::filesystem::create_directory(copy);
        for (const char *name : {"kavri.xml", "kavri.xml.journal"}) {
            if (std::filesystem::exists(Memory(name))) {
                std::filesystem::copy_file(Memory(name), copy + "/" + name);
            }
        }
        return copy + "/kavri.xml";
    }

    /* Opens the store of `memory` and gives its state; what it reported in *reported. */
    std::string Reopened(const std::string &memory, std::string *reported = nullptr) {
        KavriStore *on = nullptr;
        char *error = nullptr;
        const std::string said =
            CapturedStderr([&] { on = KavriStoreOpen(memory.c_str(), &KavriJournalled, &error); });
        if (reported != nullptr) {
            *reported = said;
        }
        EXPECT_NE(on, nullptr) << (error != nullptr ? error : "");
        free(error);
        if (on == nullptr) {
            return "";
        }
        std::string state = State(on, scratch + "/state.xml");
        EXPECT_EQ(KavriStoreClose(on, nullptr), 0);
        return state;
    }

    std::string dir;
    std::string scratch; /* where states are saved to be compared, outside the run's directory */
    KavriStore *store = nullptr;
    int kills = 0;
};

TEST_F(KavriJournalTest, AJournalLeftBehindGivesBackTheRunAtEveryStep) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    ASSERT_NE(store, nullptr);
    for (size_t index = 0; index < KavriRun.size(); ++index) {
        Apply(store, index);
        Sync(store);
        std::string reported;
        EXPECT_EQ(Reopened(Killed(), &reported), Reference(index + 1)) << "after step " << index;
        EXPECT_EQ(reported, "");
    }
    EXPECT_GT(KavriStoreJournalBytes(store), 0);
}

TEST_F(KavriJournalTest, StepsGoOnAfterACheckpointAndAReplay) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    for (size_t index = 0; index < 6; ++index) {
        Apply(store, index);
    }
    char *error = nullptr;
    ASSERT_EQ(KavriStoreCheckpoint(store, &error), 0) << error;
    EXPECT_FALSE(KavriStoreChanged(store));
    for (size_t index = 6; index < 10; ++index) {
        Apply(store, index);
    }
    Sync(store);
    // Killed, replayed, then the rest of the run on the replayed store.
    const std::string killed = Killed();
    KavriStore *again = KavriStoreOpen(killed.c_str(), &KavriJournalled, &error);
    ASSERT_NE(again, nullptr) << error;
    for (size_t index = 10; index < KavriRun.size(); ++index) {
        Apply(again, index);
    }
    EXPECT_EQ(State(again, scratch + "/state.xml"), Reference(KavriRun.size()));
    EXPECT_EQ(KavriStoreClose(again, nullptr), 0);
}

TEST_F(KavriJournalTest, StepsNotSyncedAreNotInTheJournal) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    Apply(store, 0);
    Apply(store, 1);
    Sync(store);
    Apply(store, 2);
    EXPECT_EQ(Reopened(Killed()), Reference(2));
}

TEST_F(KavriJournalTest, ATornOrDamagedRecordEndsTheReplayWithAReport) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    std::vector<long long> ends; // the journal's size after each step
    for (size_t index = 0; index < 6; ++index) {
        Apply(store, index);
        Sync(store);
        ends.push_back(KavriStoreJournalBytes(store));
    }
    const std::string whole = ReadWholeFile(Memory("kavri.xml.journal"));
    struct Case {
        const char *what;
        std::string journal;
        size_t stepsKept;
        const char *report;
    } const cases[] = {
        {"cut in the last frame", whole.substr(0, whole.size() - 3), 5, "torn last record"},
        {"cut in the last header", whole.substr(0, static_cast<size_t>(ends[4]) + 5), 5,
         "torn last record"},
        {"last record's checksum", whole.substr(0, whole.size() - 1) + "\x01", 5,
         "torn last record"},
        {"a middle record's byte",
         whole.substr(0, static_cast<size_t>(ends[1]) + 10) + "\x7f" +
             whole.substr(static_cast<size_t>(ends[1]) + 11),
         2, "damaged record"},
    };
    for (const Case &test : cases) {
        const std::string killed = Killed();
        WriteWholeFile(killed + ".journal", test.journal);
        std::string reported;
        EXPECT_EQ(Reopened(killed, &reported), Reference(test.stepsKept)) << test.what;
        EXPECT_NE(reported.find("journal"), std::string::npos) << test.what;
        EXPECT_NE(reported.find(test.report), std::string::npos) << test.what << ": " << reported;
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
        // The replay was made durable: the next open has nothing to report and the same state.
        EXPECT_EQ(Reopened(killed, &reported), Reference(test.stepsKept)) << test.what;
        EXPECT_EQ(reported, "");
    }
}

/* A checkpoint stopped at each of its stages: the files left give the run back, once. */
KavriCheckpointStage KavriStopAt;
bool KavriStopAtStage(KavriCheckpointStage stage) {
    return stage == KavriStopAt;
}

TEST_F(KavriJournalTest, ACheckpointStoppedAtAnyStageNeitherLosesNorRepeatsAStep) {
    for (const KavriCheckpointStage stage :
         {KavriCheckpointStage::Marked, KavriCheckpointStage::Saved,
          KavriCheckpointStage::JournalWritten, KavriCheckpointStage::JournalPlaced}) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
        ASSERT_NE(store, nullptr);
        // A checkpoint in the middle of the run, then one stopped at the end of it.
        for (size_t index = 0; index < KavriRun.size(); ++index) {
            Apply(store, index);
            if (index == 4) {
                ASSERT_EQ(KavriStoreCheckpoint(store, nullptr), 0);
            }
        }
        KavriStopAt = stage;
        KavriSetCheckpointFault(KavriStopAtStage);
        char *error = nullptr;
        EXPECT_EQ(KavriStoreCheckpoint(store, &error), -1);
        free(error);
        EXPECT_EQ(KavriStoreClose(store, nullptr), 0); // only lets go, as a kill does
        store = nullptr;
        KavriSetCheckpointFault(nullptr);
        const int stageNumber = static_cast<int>(stage);
        std::string reported;
        EXPECT_EQ(Reopened(Memory(), &reported), Reference(KavriRun.size()))
            << "stage " << stageNumber;
        EXPECT_EQ(reported, "") << "stage " << stageNumber;
        // Steps after the recovery follow the conversations as they were.
        KavriStore *again = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
        ASSERT_NE(again, nullptr);
        Apply(again, 1);
        EXPECT_EQ(KavriStoreClose(again, nullptr), 0);
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            left.push_back(entry.path().filename());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"kavri.xml", "kavri.xml.journal"}))
            << "stage " << stageNumber; // conversations are open: the journal keeps them
    }
}

TEST_F(KavriJournalTest, CloseRemovesTheJournalOnceNoConversationIsOpen) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    Apply(store, 0);
    ASSERT_EQ(KavriStoreClose(store, nullptr), 0);
    store = nullptr;
    // The conversation stays open across the close, without a replay or a save at the next open.
    ASSERT_TRUE(std::filesystem::exists(Memory("kavri.xml.journal")));
    const auto saved = std::filesystem::last_write_time(Memory());
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(KavriStoreConversations(store), 1);
    EXPECT_FALSE(KavriStoreChanged(store));
    EXPECT_EQ(std::filesystem::last_write_time(Memory()), saved);
    ASSERT_EQ(KavriStoreEnd(store, "ann", nullptr), 0);
    ASSERT_EQ(KavriStoreClose(store, nullptr), 0);
    store = nullptr;
    EXPECT_FALSE(std::filesystem::exists(Memory("kavri.xml.journal")));
    EXPECT_FALSE(std::filesystem::exists(Memory("kavri.xml.journal.new")));
}

TEST_F(KavriJournalTest, SilentLearningIsSavedBeforeTheNextJournaledStep) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    ASSERT_EQ(KavriStoreLearn(store, "ann", "Ann", "Hello", nullptr), 0);
    ASSERT_EQ(KavriStoreLearn(store, "ann", nullptr, "Hi Ann", nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(Memory("kavri.xml.journal"))); // nothing journaled yet
    Apply(store, 0); // "Hello" from Ann, answered
    Sync(store);
    const std::string state = Reopened(Killed());
    EXPECT_NE(state.find("<value>Hi @user@</value>"), std::string::npos) << state;
    EXPECT_NE(state.find("ann: Ann | Hi @user@ | 0 | 1"), std::string::npos) << state;
}

TEST_F(KavriJournalTest, AMemoryChangedBehindTheJournalGetsItsStepsWithAReport) {
    store = KavriStoreOpen(Memory().c_str(), &KavriJournalled, nullptr);
    Apply(store, 0);
    Sync(store);
    const std::string killed = Killed();
    WriteWholeFile(killed, "<kavri><name>KAVRI</name><mem></mem></kavri>\n");
    std::string reported;
    EXPECT_EQ(Reopened(killed, &reported), Reference(1));
    EXPECT_NE(reported.find("was changed since its journal was written"), std::string::npos)
        << reported;
}

TEST(KavriJournalFile, Crc32cOfTheCheckValue) {
    EXPECT_EQ(KavriCrc32c("123456789"), 0xE3069283U);
    EXPECT_EQ(KavriCrc32c("56789", KavriCrc32c("1234")), 0xE3069283U);
}

} // namespace
