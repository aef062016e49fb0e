/*
 * ChildProcess.h: the one way the black-box tests start a program and wait for its end. The
 * child gets what a program started from a shell gets: its standard streams from the files (or
 * the pipe) the test names, none of the test's other descriptors, no signal blocked and SIGPIPE
 * at its default; on top of that, the working directory, environment and limits the test asks
 * for. The wait gives the exit status or the signal that ended the child, and its peak memory.
 */
#ifndef KAVRI_TESTS_SYSTEM_CHILD_PROCESS_H
#define KAVRI_TESTS_SYSTEM_CHILD_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

/* How a child is started. */
struct ChildSetup {
    std::string binary{};
    std::vector<std::string> args{};
    std::string work{};                       /* its working directory */
    std::string inputFile{};                  /* standard input from this file; empty: a pipe */
    std::vector<std::string> environment{};   /* "NAME=value" added to the test's own */
    rlim_t fileSizeLimit = RLIM_INFINITY;     /* soft RLIMIT_FSIZE in bytes; infinity: left */
    rlim_t fileSizeHardLimit = RLIM_INFINITY; /* hard RLIMIT_FSIZE, set with the soft one */
    void (*fileSizeSignal)(int) = SIG_DFL;    /* what SIGXFSZ does in the child */
    rlim_t addressLimit = RLIM_INFINITY;      /* RLIMIT_AS, soft and hard; infinity: left */
    bool outputClosed = false;                /* standard output closed (`>&-`) */
    std::string outputPath{};                 /* standard output to this file */
    std::string errorPath{};                  /* standard error to this file */
};

/* Starts `setup.binary` with `setup.args`; its pid, or -1 when no child could be made. With no
 * input file, the child reads a pipe whose write end goes to *input (closed when input is null).
 * A child that cannot set itself up exits with 126, one that cannot run the binary with 127. */
inline pid_t StartChild(const ChildSetup &setup, int *input = nullptr) {
    std::vector<std::string> words = {setup.binary};
    words.insert(words.end(), setup.args.begin(), setup.args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (setup.inputFile.empty() && pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return -1;
    }
    // The output files are opened here, so that what an earlier run wrote is gone before the
    // test looks; the input file in the child, where a FIFO may keep the open waiting.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int out = open(setup.outputPath.c_str(), flags, 0600);
    const int err = open(setup.errorPath.c_str(), flags, 0600);
    const pid_t child = fork();
    if (child == 0) {
        const int in =
            setup.inputFile.empty() ? pipeEnds[0] : open(setup.inputFile.c_str(), O_RDONLY);
        if (in < 0 || out < 0 || err < 0 || chdir(setup.work.c_str()) != 0) {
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
        if (setup.fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{setup.fileSizeLimit, setup.fileSizeHardLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.addressLimit != RLIM_INFINITY) {
            const rlimit limit{setup.addressLimit, setup.addressLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, setup.fileSizeSignal);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (const int descriptor : {out, err, pipeEnds[0]}) {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    if (pipeEnds[1] >= 0) {
        if (input != nullptr && child > 0) {
            *input = pipeEnds[1];
        } else {
            close(pipeEnds[1]);
        }
    }
    return child;
}

/* How a child ended. */
struct ChildEnd {
    int status = -1;       /* exit status; -1 when it did not exit */
    int signal = 0;        /* the signal that ended it, if one did */
    long maxRssKb = 0;     /* its peak resident size */
    bool timedOut = false; /* killed when the wait's time ran out (status -1) */
};

/* Reaps `child` if it has ended (at once with WNOHANG in `options`) into *end; true when it was
 * reaped or cannot be waited for. */
inline bool ReapChild(pid_t child, int options, ChildEnd *end) {
    int status = 0;
    rusage usage = {};
    const pid_t reaped = wait4(child, &status, options, &usage);
    if (reaped != child) {
        return reaped != 0;
    }
    end->maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        end->status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end->signal = WTERMSIG(status);
    }
    return true;
}

/* True once `child` has ended, with *end saying how; false while it runs. */
inline bool ChildEnded(pid_t child, ChildEnd *end) {
    return ReapChild(child, WNOHANG, end);
}

/* Waits for `child` to end; with `limitSeconds`, kills it (SIGKILL) when it runs longer. */
inline ChildEnd WaitChild(pid_t child, int limitSeconds = 0) {
    ChildEnd end;
    if (child <= 0) {
        return end;
    }
    if (limitSeconds > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (!ChildEnded(child, &end)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(child, SIGKILL);
                ReapChild(child, 0, &end);
                end.status = -1; // even when it exited between the last look and the kill
                end.timedOut = true;
                return end;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return end;
    }
    ReapChild(child, 0, &end);
    return end;
}

/* The standard output of a shell command (run by popen, with the test's own streams else). */
inline std::string CommandOutput(const std::string &command) {
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char block[4096];
        for (size_t got; (got = fread(block, 1, sizeof block, pipe)) > 0;) {
            output.append(block, got);
        }
        pclose(pipe);
    }
    return output;
}

/* What a program run left: its exit status (-1 when it did not exit), standard output and error. */
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

/* Runs `binary` with `args` in the directory `work`, `input` on standard input; the streams pass
 * through files in the directory `io`. */
inline ProgramRun RunProgram(const char *binary, const std::vector<std::string> &args,
                             const std::string &input, const std::string &work,
                             const std::string &io) {
    const ChildSetup setup = {.binary = binary,
                              .args = args,
                              .work = work,
                              .inputFile = io + "/in",
                              .outputPath = io + "/out",
                              .errorPath = io + "/err"};
    WriteWholeFile(setup.inputFile, input);
    ProgramRun run;
    run.status = WaitChild(StartChild(setup)).status;
    run.out = ReadWholeFile(setup.outputPath);
    run.err = ReadWholeFile(setup.errorPath);
    return run;
}

#endif
