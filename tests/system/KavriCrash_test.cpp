/*
 * Black-box tests of the console's journal: kavri killed with SIGKILL at moments spread over a
 * session fed slowly, then started again. Every line whose answer was shown is in the memory,
 * which is the memory the same lines give in a session that was not killed (the draws seeded
 * with --seed), and nothing is left beside it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KavriProcess.h"

namespace {

/* A session: greetings with several replies each, so the draws decide, and checkpoints. */
const std::vector<std::string> KavriSession = {
    "Hello",     "Hi",     "Hello",        "Hey there",    "Hello", "Good day", "How are you?",
    "Fine",      "@write", "How are you?", "Well, thanks", "Hello", "Hi",       "Bye",
    "See you",   "Hello",  "@forget",      "Hello",        "Hey",   "@write",   "Bye",
    "Take care", "Hello",  "Hi",           "How are you?", "Fine",  "Bye",      "Ciao"};

class KavriCrash : public KavriSystemTest {
  protected:
    /* The memory a session that is not killed gives for its first `lines` lines, in a
     * directory of its own. */
    std::string Uninterrupted(size_t lines) {
        std::string input;
        for (size_t index = 0; index < lines; ++index) {
            input += KavriSession[index] + "\n";
        }
        const std::string alone = MakeTempDirectory("kavri_sys_");
        const ProgramRun run = RunProgram(KAVRI_BINARY, {"-q", "--seed", "42"}, input, alone, io);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string memory = ReadWholeFile(alone + "/kavri.xml");
        RemoveDirectoryTree(alone);
        return memory;
    }
    /* True when `memory` is what a session that is not killed gives for the lines up to the
     * `answered`-th answered one, or one more: a line may be in the journal with its answer not
     * yet shown (the commands between them may or may not have been handled). */
    bool AnsweredLinesKept(const std::string &memory, int answered) {
        int sentences = 0;
        for (size_t lines = 0; lines <= KavriSession.size(); ++lines) {
            if (sentences >= answered && sentences <= answered + 1 &&
                memory == Uninterrupted(lines)) {
                return true;
            }
            if (lines < KavriSession.size() && KavriSession[lines][0] != '@') {
                ++sentences;
            }
        }
        return false;
    }
    /* What is beside the memory but the memory itself. */
    std::vector<std::string> Beside() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(work)) {
            if (entry.path().filename() != "kavri.xml") {
                names.push_back(entry.path().filename());
            }
        }
        return names;
    }
};

TEST_F(KavriCrash, AKilledSessionLosesNoAnsweredLine) {
    // Kill points over the session: after waiting for the answer of line `waited`, `ahead`
    // more lines are written without waiting, so the kill lands anywhere in their handling.
    struct Kill {
        size_t waited;
        size_t ahead;
    } const kills[] = {{0, 1},  {2, 0},  {4, 2},  {8, 1},  {9, 3},
                       {15, 0}, {16, 1}, {19, 2}, {21, 5}, {26, 1}};
    for (const Kill &kill : kills) {
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        {
            KavriProcess kavri(work, io, {.args = {"-q", "--seed", "42"}});
            ASSERT_TRUE(kavri.Started());
            for (size_t index = 0; index < kill.waited; ++index) {
                kavri.Write(KavriSession[index] + "\n");
                ASSERT_TRUE(kavri.WaitForOutput("User\t", static_cast<int>(index) + 2));
            }
            for (size_t index = kill.waited;
                 index < kill.waited + kill.ahead && index < KavriSession.size(); ++index) {
                kavri.Write(KavriSession[index] + "\n");
            }
            kavri.Signal(SIGKILL);
            EXPECT_EQ(kavri.Wait(), 1000 + SIGKILL);
            const int answered = KavriProcess::Count(kavri.Out(), "KAVRI\t");
            // The next start, with nothing to say, replays the journal and leaves nothing else.
            const ProgramRun next = RunProgram(KAVRI_BINARY, {"-q"}, "", work, io);
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(Beside(), std::vector<std::string>{}) << "kill after " << kill.waited;
            const std::string memory = ReadWholeFile(work + "/kavri.xml");
            EXPECT_TRUE(AnsweredLinesKept(memory, answered))
                << "kill after " << kill.waited << " + " << kill.ahead << ", answered " << answered
                << "\n"
                << memory;
        }
    }
}

TEST_F(KavriCrash, ASessionThatEndsLeavesNoJournal) {
    const ProgramRun run = RunProgram(KAVRI_BINARY, {"-q"}, "Hello\nHi\n@write\nBye\n", work, io);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Beside(), std::vector<std::string>{});
    // Silent learning writes no journal either.
    const ProgramRun silent =
        RunProgram(KAVRI_BINARY, {"-q", "-f", "lesson"}, "One\nTwo\n", work, io);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(Beside(), std::vector<std::string>{});
    EXPECT_NE(ReadWholeFile(memory).find("<value>Two</value>"), std::string::npos);
}

TEST_F(KavriCrash, ReadingToolsSeeTheLastCheckpointWhileASessionRuns) {
    KavriProcess kavri(work, io, {.args = {"-q"}});
    ASSERT_TRUE(kavri.Started());
    kavri.Write("Checkpointed\n@write\nJournaled only\n");
    ASSERT_TRUE(kavri.WaitForOutput("User\t", 4));
    const std::string mem = MakeTempDirectory("kavri_sys_");
    const ProgramRun shown =
        RunProgram(KAVRI_MEM_BINARY, {"-m", work + "/kavri.xml", "--json", "stats"}, "", mem, mem);
    EXPECT_EQ(shown.status, 0) << shown.err;
    const ProgramRun checked = RunProgram(
        KAVRI_MEM_BINARY, {"-m", work + "/kavri.xml", "show", "Journaled only"}, "", mem, mem);
    EXPECT_EQ(checked.out.find("Journaled only"), std::string::npos) << checked.out;
    const ProgramRun refused =
        RunProgram(KAVRI_MEM_BINARY, {"-m", work + "/kavri.xml", "compact"}, "", mem, mem);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is in use by another kavri"), std::string::npos);
    RemoveDirectoryTree(mem);
    kavri.Signal(SIGKILL);
    kavri.Wait();
    // The journaled line comes back with the next start.
    EXPECT_EQ(RunProgram(KAVRI_BINARY, {"-q"}, "", work, io).status, 0);
    EXPECT_NE(ReadWholeFile(memory).find("<value>Journaled only</value>"), std::string::npos);
}

TEST_F(KavriCrash, SeedOptionIsChecked) {
    for (const char *bad : {"x", "-1", "12x", ""}) {
        const ProgramRun run = RunProgram(KAVRI_BINARY, {"-q", "--seed", bad}, "", work, io);
        EXPECT_EQ(run.status, 1) << bad;
    }
}

} // namespace
