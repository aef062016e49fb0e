/*
 * KavriProcess.h: a running kavri for the black-box tests that talk to it while it runs: its
 * standard input is a pipe the test writes into (or a file), its standard output and error go to
 * files the test reads as they grow, and the test can signal it and wait for its end.
 */
#ifndef KAVRI_TESTS_SYSTEM_KAVRI_PROCESS_H
#define KAVRI_TESTS_SYSTEM_KAVRI_PROCESS_H

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

class KavriProcess {
  public:
    /* Starts kavri in `work`; standard output goes to `setup.outputPath` or else <io>/out,
     * standard error to <io>/err. A file-size limit leaves the hard limit open, so that the test
     * can raise the soft one later, and SIGXFSZ at its default: kavri itself must not die of a
     * write past the limit. */
    KavriProcess(const std::string &work, const std::string &io, ChildSetup setup) {
        setup.binary = KAVRI_BINARY;
        setup.work = work;
        if (setup.outputPath.empty()) {
            setup.outputPath = io + "/out";
        }
        setup.errorPath = io + "/err";
        setup.fileSizeHardLimit = RLIM_INFINITY;
        setup.fileSizeSignal = SIG_DFL;
        outPath_ = setup.outputPath;
        errPath_ = setup.errorPath;
        pid_ = StartChild(setup, &input_);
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
            if (!ended_ && ChildEnded(pid_, &end_)) {
                ended_ = true;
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

    /* Waits up to `seconds` for the end (a bound on a liveness promise, never a measure); false
     * when the program still runs then. */
    bool EndsWithin(int seconds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ended_ && !ChildEnded(pid_, &end_)) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ended_ = true;
        return true;
    }

    /* The peak resident size of the program once it has ended (Wait), in KiB. */
    long PeakMemoryKb() const { return end_.maxRssKb; }

    /* Waits for the end: the exit status, or 1000 + the signal that killed it. */
    int Wait() {
        CloseInput();
        if (!ended_) {
            end_ = WaitChild(pid_);
            ended_ = true;
        }
        return end_.signal != 0 ? 1000 + end_.signal : end_.status;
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
    ChildEnd end_{};
};

/* The texts of kavri that several suites check. */
inline const std::string NoReply = "I have no reply to that. Please teach me.";
inline const std::string Usage =
    "Usage: kavri [-p person name][-f filename][-q][--seed N][-h|--help][--version]\n";

#ifdef TEST_SUPPORT_SANITIZED
/* Sizes of the largest inputs are divided by this in a sanitized build, which is slower. */
constexpr size_t KavriSizeDivisor = 5;
constexpr long KavriSanitizerAllowanceKb = 1024L * 1024; /* shadow memory and quarantine */
#else
constexpr size_t KavriSizeDivisor = 1;
constexpr long KavriSanitizerAllowanceKb = 0;
#endif

inline bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/* The names in `directory` that a save's temporary file would have (".kavri.xml.tmp-" and a
 * suffix), and any other "kavri.xml." name than the lock's and the journal's, which no run
 * leaves. */
inline std::vector<std::string> KavriTemporaryFiles(const std::string &directory) {
    std::vector<std::string> names;
    if (DIR *listing = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.rfind(".kavri.xml.tmp-", 0) == 0 ||
                (name.rfind("kavri.xml.", 0) == 0 && name != "kavri.xml.lock" &&
                 name != "kavri.xml.journal")) {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    return names;
}

/* A memory of `count` sentences, each with one reply: tens of megabytes to save at 200,000. */
inline std::string KavriLargeMemory(int count) {
    std::string file = "<kavri><name>KAVRI</name><mem>";
    char sentence[160];
    for (int i = 0; i < count; ++i) {
        snprintf(sentence, sizeof sentence,
                 "<sentence><value>sentence %07d</value><occ>1</occ><replies><reply><value>"
                 "reply %07d</value><cooc>1</cooc></reply></replies></sentence>",
                 i, i);
        file += sentence;
    }
    return file + "</mem></kavri>\n";
}

/* The names of the entries of `directory`, sorted. */
inline std::vector<std::string> DirectoryEntries(const std::string &directory) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/* Every entry of `directory` with its inode, size and modification time, sorted, and the
 * directory's own modification time first: what a run that writes nothing leaves as it was. */
inline std::vector<std::string> DirectoryState(const std::string &directory) {
    const auto described = [](const std::string &name, const struct stat &status) {
        return name + " inode " + std::to_string(status.st_ino) + " size " +
               std::to_string(status.st_size) + " mtime " + std::to_string(status.st_mtim.tv_sec) +
               "." + std::to_string(status.st_mtim.tv_nsec);
    };
    std::vector<std::string> state;
    for (const std::string &name : DirectoryEntries(directory)) {
        struct stat status;
        if (lstat((directory + "/" + name).c_str(), &status) == 0) {
            state.push_back(described(name, status));
        }
    }
    struct stat status;
    if (stat(directory.c_str(), &status) == 0) {
        state.insert(state.begin(), described(".", status));
    }
    return state;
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
    Finished Run(ChildSetup setup, const std::string &input) {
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
