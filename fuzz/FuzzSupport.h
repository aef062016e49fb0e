// Shared set-up of the fuzz targets.
//
// Library failures are reported through the error unit, whose default action ends the process;
// the targets install a global action that counts the report and returns, so the paths that
// run after a report returns are exercised too. A few reports are defined to end the process
// after the action returns (exit status 2); the targets are linked with --wrap=exit so that such
// an end returns to the target instead of stopping the fuzzer. What the code under test prints
// goes to /dev/null through the stdout/stderr FILE pointers; the file descriptors stay as they
// are, so sanitizer reports are still seen.
#ifndef SELTO_FUZZ_FUZZSUPPORT_H
#define SELTO_FUZZ_FUZZSUPPORT_H

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Except.h"

extern "C" {
extern long FuzzReports;
extern int FuzzExitArmed;
extern jmp_buf FuzzExitJump;
}

// Makes library output quiet and installs the counting action; call once per process.
void FuzzQuietInit();

// The file descriptors open now, and the closing of any opened since: an exit that jumps back
// abandons the streams its readers owned.
std::vector<bool> FuzzOpenDescriptors();
void FuzzCloseDescriptorsSince(const std::vector<bool> &before);

// Runs body() so that an exit() from inside returns here; true when the body ended normally.
// After such an exit, abandoned() releases what the target still holds (its readers), and any
// descriptor opened since the start and still open is closed.
template <typename Body, typename Abandoned>
bool FuzzRunCatchingExit(Body body, Abandoned abandoned) {
    static std::vector<bool> before;
    before = FuzzOpenDescriptors();
    FuzzExitArmed = 1;
    if (setjmp(FuzzExitJump) != 0) {
        FuzzExitArmed = 0;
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
