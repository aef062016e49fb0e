// Shared set-up of the fuzz targets.
//
// Library failures are reported through the error unit, whose default action ends the process;
// the targets install a global action that counts the report and returns, so the paths that
// run after a report returns are exercised too. A few reports are defined to end the process
// after the action returns (exit status 2); the targets are linked with --wrap=exit so that such
// an end returns to the target instead of stopping the fuzzer. What the code under test prints
// goes to /dev/null through the stdout/stderr FILE pointers; the file descriptors stay as they
// are, so sanitizer reports are still seen.
//
// A target whose own set-up fails (its input cannot be written, opened or streamed) has not run
// the code under test, so it must not count as an execution: the Fuzz* set-up helpers print why
// on descriptor 2 and abort(), which libFuzzer and the replay tests both report as a failure.
#ifndef SELTO_FUZZ_FUZZSUPPORT_H
#define SELTO_FUZZ_FUZZSUPPORT_H

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Except.h"

extern "C" {
extern long FuzzReports;
extern long FuzzExits; // runs that ended the process and came back through the jump
extern int FuzzExitArmed;
extern jmp_buf FuzzExitJump;
}

// Makes library output quiet and installs the counting action; call once per process.
void FuzzQuietInit();

// Reports a failed set-up step on descriptor 2 ("fuzz: cannot <what> <path>: <errno text>") and
// aborts. Takes errno as the failed call left it.
[[noreturn]] void FuzzSetupFailed(const char *what, const char *path);

// A new directory /tmp/kavri-fuzz-<name>.XXXXXX, removed with what it holds when the process
// exits normally.
std::string FuzzMakeWorkDir(const char *name);

// Writes exactly `size` bytes of `data` to `path`, replacing it.
void FuzzWriteFile(const char *path, const void *data, size_t size);

// A read stream over `bytes` (which must outlive it); /dev/null when `bytes` is empty, since
// fmemopen refuses an empty buffer. The caller, or the reader it gives the stream to, closes it.
FILE *FuzzInputStream(std::vector<char> &bytes);

// The file descriptors open now, in increasing order (not counting the one that lists them),
// and the closing of any opened since `before`: an exit that jumps back abandons the streams
// its readers owned.
std::vector<int> FuzzOpenDescriptors();
void FuzzCloseDescriptorsSince(const std::vector<int> &before);

// Runs body() so that an exit() from inside returns here; true when the body ended normally.
// After such an exit, abandoned() releases what the target still holds (its readers), and any
// descriptor opened since the start and still open is closed.
template <typename Body, typename Abandoned>
bool FuzzRunCatchingExit(Body body, Abandoned abandoned) {
    static std::vector<int> before;
    before = FuzzOpenDescriptors();
    FuzzExitArmed = 1;
    if (setjmp(FuzzExitJump) != 0) {
        FuzzExitArmed = 0;
        FuzzExits++;
        abandoned();
        FuzzCloseDescriptorsSince(before);
        ExceptReset();
        return false;
    }
    body();
    FuzzExitArmed = 0;
    ExceptReset();
    return true;
}

template <typename Body> bool FuzzRunCatchingExit(Body body) {
    return FuzzRunCatchingExit(body, [] {});
}

#endif
