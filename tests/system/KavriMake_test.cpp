/*
 * Black-box tests of `make run` and `make serve`, the entry points README gives: called from
 * another directory, through -C or -f, each starts its program there, and Ctrl-C ends it without
 * an error from make. The build step is left out (`-o programs`, `-o serve-program`, with BUILD
 * the directory of the programs under test), so the tests neither configure nor build anything.
 */
#include <gtest/gtest.h>

#include <libgen.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KavriProcess.h"

namespace {

/* Where the shell finds `program`; empty when it does not. */
std::string CommandPath(const std::string &program) {
    std::string path = CommandOutput("command -v " + program + " 2>/dev/null");
    while (!path.empty() && path.back() == '\n') {
        path.pop_back();
    }
    return path;
}

/* The directory of the bot under test, as make's BUILD. */
std::string BotBuild() {
    std::string binary = KAVRI_BINARY;
    return dirname(binary.data());
}

class KavriMake : public KavriSystemTest {
  protected:
    void SetUp() override {
        KavriSystemTest::SetUp();
        setsid = CommandPath("setsid");
        if (CommandPath("make").empty() || setsid.empty()) {
            GTEST_SKIP() << "make or setsid is not available";
        }
    }
    /* make's arguments: `form` names the Makefile, then the run without its build step. */
    static std::vector<std::string> MakeArguments(const std::vector<std::string> &form,
                                                  const std::string &target) {
        std::vector<std::string> args = {"make", "-s", "--no-print-directory"};
        args.insert(args.end(), form.begin(), form.end());
        args.insert(args.end(), {"-o", target == "run" ? "programs" : "serve-program",
                                 "BUILD=" + BotBuild(), "SERVE_LISTEN=127.0.0.1:0", target});
        return args;
    }
    /* make, the leader of a process group of its own (as a shell's job is), in the work
     * directory as a shell leaves it: there and in $PWD. */
    ChildSetup MakeSetup(const std::vector<std::string> &form, const std::string &target = "run") {
        return {.binary = setsid,
                .args = MakeArguments(form, target),
                .work = work,
                .environment = {"PWD=" + work},
                .outputPath = io + "/out",
                .errorPath = io + "/err"};
    }

    std::string setsid;
};

const std::vector<std::vector<std::string>> MakefileForms = {
    {"-C", SELTO_SOURCE_DIR},
    {"-f", SELTO_SOURCE_DIR "/Makefile"},
};

TEST_F(KavriMake, RunStartsTheBotInTheCallersDirectory) {
    for (const std::vector<std::string> &form : MakefileForms) {
        remove(memory.c_str());
        ChildSetup setup = MakeSetup(form);
        setup.inputFile = io + "/in";
        WriteWholeFile(setup.inputFile, "Hello\n");
        const ChildEnd end = WaitChild(StartChild(setup));
        EXPECT_EQ(end.status, 0) << form[0];
        EXPECT_EQ(ReadWholeFile(io + "/out"), "User\tKAVRI\t" + NoReply + "\nUser\t") << form[0];
        EXPECT_EQ(ReadWholeFile(io + "/err"), "") << form[0];
        EXPECT_NE(ReadWholeFile(memory).find("<value>Hello</value>"), std::string::npos) << form[0];
    }
}

TEST_F(KavriMake, CtrlCEndsTheRunWithoutAnErrorFromMake) {
    for (const std::vector<std::string> &form : MakefileForms) {
        remove(memory.c_str());
        int input = -1;
        const pid_t make = StartChild(MakeSetup(form), &input);
        ASSERT_GT(make, 0);
        const std::string line = "Hello\n";
        ASSERT_EQ(write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // Once the second prompt is out, the bot waits for a line: then Ctrl-C, which the
        // terminal sends to the whole foreground group.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (KavriProcess::Count(ReadWholeFile(io + "/out"), "User\t") < 2 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(-make, SIGINT);
        const ChildEnd end = WaitChild(make, 60);
        close(input);
        // make ends after the bot's save (of its own Ctrl-C), reporting no failed recipe.
        EXPECT_FALSE(end.timedOut) << form[0];
        EXPECT_EQ(ReadWholeFile(io + "/err"), "") << form[0];
        EXPECT_NE(ReadWholeFile(memory).find("<value>Hello</value>"), std::string::npos) << form[0];
    }
}

TEST_F(KavriMake, ServeStartsTheServiceInTheCallersDirectoryAndCtrlCEndsIt) {
    for (const std::vector<std::string> &form : MakefileForms) {
        remove(memory.c_str());
        remove((memory + ".journal").c_str()); // the open conversation of the round before
        ChildSetup setup = MakeSetup(form, "serve");
        setup.inputFile = "/dev/null";
        const pid_t make = StartChild(setup);
        ASSERT_GT(make, 0);
        const std::string mark = "listening on http://127.0.0.1:";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string out;
        while ((out = ReadWholeFile(io + "/out")).find("/\n") == std::string::npos &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(out.rfind(mark, 0), 0u) << out << ReadWholeFile(io + "/err");
        const int port = atoi(out.c_str() + mark.size());
        const std::string asked = CommandOutput(
            "curl -s -d '{\"text\": \"Hello\"}' http://127.0.0.1:" + std::to_string(port) +
            "/v1/conversations/make/messages");
        EXPECT_NE(asked.find("\"taught\":true"), std::string::npos) << asked;
        kill(-make, SIGINT); // as the terminal sends Ctrl-C to the whole foreground group
        const ChildEnd end = WaitChild(make, 60);
        EXPECT_FALSE(end.timedOut) << form[0];
        EXPECT_EQ(ReadWholeFile(io + "/err"), "") << form[0];
        EXPECT_NE(ReadWholeFile(memory).find("<value>Hello</value>"), std::string::npos) << form[0];
        EXPECT_EQ(access((memory + ".lock").c_str(), F_OK), -1) << form[0];
    }
}

} // namespace
