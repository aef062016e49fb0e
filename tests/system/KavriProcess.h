/*
 * KavriProcess.h: a running kavri for the black-box tests that talk to it while it runs: its
 * standard input is a pipe the test writes into (or a file), its standard output and error go to
 * files the test reads as they grow, and the test can signal it and wait for its end.
 */
#ifndef KAVRI_TESTS_SYSTEM_KAVRI_PROCESS_H
#define KAVRI_TESTS_SYSTEM_KAVRI_PROCESS_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

/* How a run started by KavriProcess is set up. */
struct KavriProcessSetup {
    std::vector<std::string> args{};
    std::string inputFile{};                /* standard input from this file; empty: a pipe */
    std::vector<std::string> environment{}; /* "NAME=value" added to the test's own */
    long fileSizeLimit = -1;                /* RLIMIT_FSIZE in bytes, -1 for none */
    bool outputClosed = false;              /* standard output closed (`>&-`) */
    std::string outputPath{};               /* standard output to this file; empty: <io>/out */
};

class KavriProcess {
  public:
    /* Starts kavri in `work`; its output files live in `io`. */
    KavriProcess(const std::string &work, const std::string &io, const KavriProcessSetup &setup)
        : outPath_(setup.outputPath.empty() ? io + "/out" : setup.outputPath),
          errPath_(io + "/err") {
        int pipeEnds[2] = {-1, -1};
        if (setup.inputFile.empty() && pipe(pipeEnds) != 0) {
            return;
        }
        std::vector<std::string> words = {KAVRI_BINARY};
        words.insert(words.end(), setup.args.begin(), setup.args.end());
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // Opened here, not in the child: what an earlier run wrote is gone before the test looks.
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            const int in =
                setup.inputFile.empty() ? pipeEnds[0] : open(setup.inputFile.c_str(), O_RDONLY);
            if (in < 0 || out < 0 || err < 0 || chdir(work.c_str()) != 0) {
                _exit(126);
            }
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (setup.outputClosed) {
                close(1);
            }
            for (int descriptor = 3; descriptor < 64; ++descriptor) {
                close(descriptor);
            }
            for (const std::string &variable : setup.environment) {
                putenv(const_cast<char *>(variable.c_str()));
            }
            if (setup.fileSizeLimit >= 0) {
                // The hard limit stays open, so that the test can raise the soft one later.
                const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            signal(SIGPIPE, SIG_DFL);
            signal(SIGXFSZ, SIG_DFL); // kavri itself must not die of a write past the limit
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out);
        close(err);
        if (pipeEnds[0] >= 0) {
            close(pipeEnds[0]);
            input_ = pipeEnds[1];
        }
    }
    ~KavriProcess() {
        CloseInput();
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    KavriProcess(const KavriProcess &) = delete;
    KavriProcess &operator=(const KavriProcess &) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    void Write(const std::string &text) {
        if (input_ >= 0) {
            [[maybe_unused]] const ssize_t wrote = write(input_, text.data(), text.size());
        }
    }
    void CloseInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    void Signal(int signo) { kill(pid_, signo); }

    /* Standard output as written so far; empty when it went to a device. */
    std::string Out() const {
        return outPath_.rfind("/dev/", 0) == 0 ? std::string() : ReadWholeFile(outPath_);
    }
    std::string Err() const { return ReadWholeFile(errPath_); }

    /* Waits (up to a minute: a slow machine, never a measure) until `ready` holds; false if the
     * program ended or the time ran out first. */
    bool WaitUntil(const std::function<bool()> &ready) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready()) {
            int status = 0;
            if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                status_ = status;
                return ready();
            }
            if (ended_ || std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    /* True once `text` has appeared `times` times on standard output. */
    bool WaitForOutput(const std::string &text, int times = 1) {
        return WaitUntil([&] { return Count(Out(), text) >= times; });
    }
    bool WaitForError(const std::string &text) {
        return WaitUntil([&] { return Err().find(text) != std::string::npos; });
    }

    /* Waits for the end: the exit status, or 1000 + the signal that killed it. */
    int Wait() {
        CloseInput();
        if (!ended_) {
            waitpid(pid_, &status_, 0);
            ended_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1000 + WTERMSIG(status_);
    }

    static int Count(const std::string &text, const std::string &part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

  private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

/* The names in `directory` that a save's temporary file would have ("kavri.xml." and a suffix
 * other than the lock's). */
inline std::vector<std::string> KavriTemporaryFiles(const std::string &directory) {
    std::vector<std::string> names;
    if (DIR *listing = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.rfind("kavri.xml.", 0) == 0 && name != "kavri.xml.lock") {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    return names;
}

/* A temporary work directory and one for the run's output files, removed at the end. */
class KavriSystemTest : public testing::Test {
  protected:
    void SetUp() override {
        work = MakeTempDirectory("kavri_sys_");
        io = MakeTempDirectory("kavri_sys_");
        ASSERT_FALSE(work.empty());
        ASSERT_FALSE(io.empty());
        memory = work + "/kavri.xml";
    }
    void TearDown() override {
        // A directory made read-only or unwritable by a test is still removed (root or not).
        const std::string command = "chmod -R u+rwx '" + work + "' 2>/dev/null";
        [[maybe_unused]] const int made = system(command.c_str());
        EXPECT_EQ(RemoveDirectoryTree(work), 0);
        EXPECT_EQ(RemoveDirectoryTree(io), 0);
    }

    struct Finished {
        int status = -1;
        std::string out;
        std::string err;
    };
    /* Runs kavri to its end with `input` on standard input (a file). */
    Finished Run(KavriProcessSetup setup, const std::string &input) {
        setup.inputFile = io + "/in";
        WriteWholeFile(setup.inputFile, input);
        KavriProcess kavri(work, io, setup);
        Finished finished;
        finished.status = kavri.Wait();
        finished.out = kavri.Out();
        finished.err = kavri.Err();
        return finished;
    }

    std::string work;
    std::string io;
    std::string memory;
};

#endif
