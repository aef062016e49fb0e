/*
 * Black-box tests of kavri on a real terminal: tmux runs it in a pane, the test types with
 * send-keys and reads the screen with capture-pane. Line editing, the history kept between runs,
 * Ctrl-C's save and the closing of the terminal are what a piped session cannot show.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KavriProcess.h"

namespace {

/* `text` with the octal escapes of the history file's encoding ("\040") decoded. */
std::string Unescaped(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            plain.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

const std::string Prompt = "User    "; // the tab as the terminal shows it
const std::string NoReplyOnScreen = "KAVRI   I have no reply to that. Please teach me.";

class KavriTerminal : public KavriSystemTest {
  protected:
    void SetUp() override {
        KavriSystemTest::SetUp();
        if (system("command -v tmux >/dev/null 2>&1") != 0) {
            puts("Installing tmux: the terminal tests drive kavri in a tmux pane.");
            [[maybe_unused]] const int installed = system("apt-get install -y tmux >/dev/null");
        }
        if (system("command -v tmux >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "tmux is not available";
        }
        state = io + "/state";
    }
    void TearDown() override {
        KillServer();
        KavriSystemTest::TearDown();
    }

    std::string Tmux(const std::string &arguments) {
        return CommandOutput("tmux -L " + socket + " " + arguments);
    }
    void KillServer() {
        if (!socket.empty()) {
            Tmux("kill-server 2>/dev/null");
        }
    }
    /* Starts kavri in a pane of 100 columns, `rest` after "kavri -q" on its command line; its
     * status is written into <io>/status at the end. */
    void Start(const std::string &environment, const std::string &rest = "") {
        StartScript("cd '" + work + "' && env " + environment + " " + KAVRI_BINARY " -q " + rest +
                    "; " + StatusWritten("$?") + "; sleep 600\n");
    }
    /* The shell command that writes `status` into <io>/status, whole. */
    std::string StatusWritten(const std::string &status) {
        return "echo " + status + " > '" + io + "/status.new'; mv '" + io + "/status.new' '" + io +
               "/status'";
    }
    /* Runs the bash `script` in a pane of 100 columns. Each run has a server of its own: a new
     * session never meets the last one's server while that one is still going away. */
    void StartScript(const std::string &script) {
        KillServer();
        socket = "kavri_test_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
        WriteWholeFile(io + "/run.sh", script);
        remove((io + "/status").c_str());
        Tmux("new-session -d -x 100 -y 30 'bash " + io + "/run.sh'");
    }
    /* Types `keys` once the editor waits at its `prompts`-th prompt, so that each line is read
     * by the line editor and never typed ahead into the terminal's own line discipline. */
    void Type(const std::string &keys, int prompts) {
        ASSERT_TRUE(WaitForScreen(Prompt, prompts)) << Screen();
        Tmux("send-keys " + keys);
    }
    /* The screen, blanks at the ends of lines kept. */
    std::string Screen() { return Tmux("capture-pane -p -N"); }
    /* Waits (up to a minute: a slow machine, never a measure) for `text` on the screen. */
    bool WaitForScreen(const std::string &text, int times = 1) {
        return WaitFor([&] { return KavriProcess::Count(Screen(), text) >= times; });
    }
    /* Waits for the end of the run; its status, or -1. */
    int WaitForStatus() {
        const std::string path = io + "/status";
        return WaitFor([&] { return !ReadWholeFile(path).empty(); })
                   ? std::stoi(ReadWholeFile(path))
                   : -1;
    }
    template <typename Ready> static bool WaitFor(Ready ready, int seconds = 60) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::string socket; /* the tmux server of the current run */
    int runs = 0;
    std::string state;
};

TEST_F(KavriTerminal, EditedLinesHistoryAndCtrlC) {
    Start("XDG_STATE_HOME='" + state + "'");
    // An arrow-edited line is learned as edited.
    Type("Helo Left l Enter", 1);
    ASSERT_TRUE(WaitForScreen(NoReplyOnScreen)) << Screen();
    Type("'Hi there' Enter", 2);
    ASSERT_TRUE(WaitForScreen(NoReplyOnScreen, 2)) << Screen();
    Type("@stat Enter", 3);
    ASSERT_TRUE(WaitForScreen("Number of sentences: 2")) << Screen();
    // Up recalls the earlier entries: the third one back is "Hello", now answered.
    Type("Up Up Up Enter", 4);
    ASSERT_TRUE(WaitForScreen("KAVRI   Hi there")) << Screen();
    // Ctrl-C saves and ends the run with 128 + SIGINT.
    Type("'half a line' C-c", 5);
    EXPECT_EQ(WaitForStatus(), 130) << Screen();
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<value>Hello</value><occ>2</occ>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<value>Hi there</value>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Helo"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("half"), std::string::npos) << saved;
    EXPECT_EQ(saved.find('\x1b'), std::string::npos) << saved;

    const std::string historyPath = state + "/kavri/history";
    struct stat status;
    ASSERT_EQ(stat(historyPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string history = Unescaped(ReadWholeFile(historyPath));
    size_t from = 0;
    for (const std::string entry : {"\nHello\n", "\nHi there\n", "\n@stat\n", "\nHello\n"}) {
        const size_t found = history.find(entry, from);
        ASSERT_NE(found, std::string::npos) << entry << " in " << history;
        from = found + 1;
    }

    // The next run starts with the history: Up shows the last entry; Ctrl-D ends the input.
    Start("XDG_STATE_HOME='" + state + "'");
    Type("Up", 1);
    ASSERT_TRUE(WaitForScreen(Prompt + "Hello")) << Screen();
    Tmux("send-keys C-u C-d");
    EXPECT_EQ(WaitForStatus(), 0) << Screen();
}

/* A character typed in several bytes is edited as one and learned whole, also where the
 * environment names no locale or the C one, whose ASCII would make the editor drop it. */
TEST_F(KavriTerminal, CharactersBeyondAsciiAreLearnedWhateverTheLocale) {
    const std::vector<std::string> locales = {"-u LANG -u LC_ALL -u LC_CTYPE",
                                              "-u LC_ALL -u LC_CTYPE LANG=C.UTF-8", "LC_ALL=C"};
    for (const std::string &locale : locales) {
        SCOPED_TRACE(locale);
        remove(memory.c_str());
        Start(locale + " XDG_STATE_HOME='" + state + "'");
        // "cafés" as the terminal sends it, then Backspace takes the "s" back.
        Type("-H 63 61 66 c3 a9 73", 1);
        Tmux("send-keys BSpace Enter");
        ASSERT_TRUE(WaitForScreen(NoReplyOnScreen)) << Screen();
        Type("C-d", 2);
        EXPECT_EQ(WaitForStatus(), 0) << Screen();
        EXPECT_NE(ReadWholeFile(memory).find("<value>caf\xC3\xA9</value>"), std::string::npos)
            << ReadWholeFile(memory);
    }
}

TEST_F(KavriTerminal, AHistoryThatCannotBeWrittenIsOneWarning) {
    WriteWholeFile(state, "a file where the history's directory would be");
    Start("XDG_STATE_HOME='" + state + "'", "2>'" + io + "/err'");
    Type("Hello Enter", 1);
    ASSERT_TRUE(WaitForScreen(NoReplyOnScreen)) << Screen();
    Type("C-d", 2);
    EXPECT_EQ(WaitForStatus(), 0) << Screen();
    EXPECT_EQ(ReadWholeFile(io + "/err"), "kavri: warning: " + state +
                                              "/kavri/history: Not a directory; the history is "
                                              "not kept\n");
    EXPECT_NE(ReadWholeFile(memory).find("<value>Hello</value>"), std::string::npos);
}

TEST_F(KavriTerminal, HistoryGoesUnderTheHomeWithoutXdgStateHome) {
    const std::string home = io + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    Start("-u XDG_STATE_HOME HOME='" + home + "'");
    Type("@stat Enter", 1);
    ASSERT_TRUE(WaitForScreen("Number of sentences: 0")) << Screen();
    Type("C-d", 2);
    EXPECT_EQ(WaitForStatus(), 0) << Screen();
    EXPECT_NE(ReadWholeFile(home + "/.local/state/kavri/history").find("\n@stat\n"),
              std::string::npos);
}

TEST_F(KavriTerminal, FileOptionSaysWhereTheLinesComeFrom) {
    Start("XDG_STATE_HOME='" + state + "'", "-f lessons.txt 2>'" + io + "/err'");
    Type("Hello Enter", 1);
    Type("C-d", 2);
    EXPECT_EQ(WaitForStatus(), 0) << Screen();
    EXPECT_EQ(ReadWholeFile(io + "/err"),
              "kavri: -f lessons.txt names the lesson for the traces only; the lines to learn are "
              "read from standard input (kavri -f lessons.txt < lessons.txt, or kavri-mem learn "
              "lessons.txt)\n");
    EXPECT_NE(ReadWholeFile(memory).find("<value>Hello</value>"), std::string::npos);
}

TEST_F(KavriTerminal, ClosingTheTerminalSavesAndEndsAsTheHangUp) {
    struct Case {
        const char *how;
        std::string shell; /* what the shell that gets the terminal's SIGHUP does with it */
    };
    const std::string kavri =
        "XDG_STATE_HOME='" + state + "' " + KAVRI_BINARY + " -q 2>'" + io + "/err'";
    const std::string into = "cd '" + work + "' || exit; ";
    const std::vector<Case> cases = {
        // The shell keeps the signal: kavri only finds its terminal gone.
        {"kept", into + "trap true HUP; " + kavri + "; " + StatusWritten("$?") + "\n"},
        // The shell passes it on, as an interactive one does to its jobs (the terminal lent
        // through descriptor 3: a job started with & reads /dev/null otherwise).
        {"passed on", into + "exec 3<&0; trap 'kill -HUP $child' HUP; " + kavri +
                          " <&3 3<&- & child=$!; wait $child; wait $child; " + StatusWritten("$?") +
                          "\n"},
    };
    for (const Case &test : cases) {
        remove(memory.c_str());
        StartScript(test.shell);
        Type("Hello Enter", 1);
        ASSERT_TRUE(WaitForScreen(NoReplyOnScreen)) << test.how << Screen();
        ASSERT_TRUE(WaitForScreen(Prompt, 2)) << test.how << Screen();
        Tmux("kill-session");
        EXPECT_EQ(WaitForStatus(), 129) << test.how;
        EXPECT_EQ(ReadWholeFile(io + "/err"), "") << test.how;
        EXPECT_NE(ReadWholeFile(memory).find("<value>Hello</value>"), std::string::npos)
            << test.how;
    }
}

} // namespace
