/*
 * Black-box tests of the stop signals: SIGINT, SIGTERM, SIGHUP and SIGPIPE end a kavri run as the
 * end of input does, during the dialogue and during a long save: the memory is saved whole and
 * holds the session, no temporary file is left, and the status is 128 + the signal's number.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KavriProcess.h"

namespace {

const std::vector<std::string> EndTraces = {
    "KavriSave() BEGINS --------\n", "KavriSave() ENDS --------\n", "KavriKill() BEGINS --------\n",
    "KavriKill() ENDS -----------\n"};

class KavriSignals : public KavriSystemTest {};

TEST_F(KavriSignals, DuringTheDialogueTheSessionIsSaved) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        remove(memory.c_str());
        KavriProcess kavri(work, io, {});
        ASSERT_TRUE(kavri.Started());
        kavri.Write("Hello\nHi\n");
        ASSERT_TRUE(kavri.WaitForOutput("User\t", 3)) << signo; // waiting for the next line
        kavri.Signal(signo);
        EXPECT_EQ(kavri.Wait(), 128 + signo) << signo;
        const std::string saved = ReadWholeFile(memory);
        EXPECT_NE(saved.find("<value>Hello</value><occ>1</occ><replies><reply><value>Hi</value>"),
                  std::string::npos)
            << signo;
        EXPECT_TRUE(EndsWith(saved, "</mem></kavri>\n")) << signo;
        EXPECT_TRUE(EndsWith(kavri.Out(), "User\t")) << signo;
        EXPECT_TRUE(InOrder(kavri.Err(), EndTraces)) << signo;
        EXPECT_TRUE(KavriTemporaryFiles(work).empty()) << signo;
    }
}

TEST_F(KavriSignals, AReaderThatGoesAwayEndsTheRunWithSigpipe) {
    // Enough answers to fill the pipe long after the reader has gone.
    std::string lessons;
    for (int i = 0; i < 2000; ++i) {
        lessons += std::string(100, i % 2 == 0 ? 'a' : 'b') + "\n";
    }
    WriteWholeFile(io + "/lessons", lessons);
    WriteWholeFile(io + "/pipe.sh", "cd \"$1\" && \"$2\" -q < \"$3/lessons\" | head -1 > "
                                    "\"$3/first\"; echo \"${PIPESTATUS[0]}\" > \"$3/status\"\n");
    const std::string command =
        "bash '" + io + "/pipe.sh' '" + work + "' '" KAVRI_BINARY "' '" + io + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(io + "/status"), "141\n");
    EXPECT_EQ(ReadWholeFile(io + "/first"),
              "User\tKAVRI\tI have no reply to that. Please teach me.\n");
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<value>" + std::string(100, 'a') + "</value>"), std::string::npos);
    EXPECT_TRUE(EndsWith(saved, "</mem></kavri>\n"));
    EXPECT_TRUE(KavriTemporaryFiles(work).empty());
}

TEST_F(KavriSignals, DuringALongSaveTheSaveFinishesFirst) {
    const std::string large = KavriLargeMemory(200000);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        WriteWholeFile(memory, large);
        // Silent mode: the session is learned without drawing answers from the whole memory.
        KavriProcess kavri(work, io, {.args = {"-f", "lessons"}});
        ASSERT_TRUE(kavri.Started());
        kavri.Write("Hello\n@write\n");
        ASSERT_TRUE(kavri.WaitForError("KavriSave() BEGINS")) << signo;
        kavri.Signal(signo);
        if (signo == SIGINT) {
            kavri.Signal(SIGINT); // a second Ctrl-C does not abandon the save either
        }
        EXPECT_EQ(kavri.Err().find("KavriSave() ENDS"), std::string::npos)
            << "the signal came after the save; the machine saves faster than this test expects";
        EXPECT_EQ(kavri.Wait(), 128 + signo) << signo;
        // The @write finished, said so, and the run then ended with the usual save.
        EXPECT_NE(kavri.Out().find("\tKAVRI saved.\n"), std::string::npos) << signo;
        EXPECT_EQ(KavriProcess::Count(kavri.Err(), "KavriSave() ENDS"), 2) << signo;
        EXPECT_TRUE(InOrder(kavri.Err(), EndTraces)) << signo;
        const std::string saved = ReadWholeFile(memory);
        EXPECT_GT(saved.size(), large.size()) << signo;
        EXPECT_NE(saved.find("<value>Hello</value>"), std::string::npos) << signo;
        EXPECT_NE(saved.find("<value>sentence 0199999</value>"), std::string::npos) << signo;
        EXPECT_TRUE(EndsWith(saved, "</mem></kavri>\n")) << signo;
        EXPECT_TRUE(KavriTemporaryFiles(work).empty()) << signo;
    }
}

} // namespace
