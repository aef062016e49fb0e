// The fuzz harness itself: an exit from the code under test gives back every descriptor the run
// opened, and a set-up step that fails stops the target with a reason instead of running it on
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h> // setrlimit
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"

namespace {

bool FuzzIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// What a reader does before a report ends the process: it holds a stream and a descriptor.
void FuzzOpenThenExit() {
    FILE *stream = fopen("/dev/null", "r");
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(fd, 0);
    exit(2);
}

TEST(FuzzDescriptors, TheListingsOwnDescriptorIsNotCounted) {
    // The lowest free descriptor is the one the listing takes, and the one the next open gets.
    int lowest = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    close(lowest);
    std::vector<int> open = FuzzOpenDescriptors();
    EXPECT_EQ(std::find(open.begin(), open.end(), lowest), open.end());
    EXPECT_TRUE(std::is_sorted(open.begin(), open.end()));
    for (int standard : {0, 1, 2})
        EXPECT_NE(std::find(open.begin(), open.end(), standard), open.end());
}

TEST(FuzzDescriptors, RunsThatEndTheProcessLeaveTheDescriptorCountFlat) {
    const std::vector<int> before = FuzzOpenDescriptors();
    const long exits = FuzzExits;
    for (int run = 0; run < 1000; run++) {
        ASSERT_FALSE(FuzzRunCatchingExit(FuzzOpenThenExit)) << "run " << run;
        ASSERT_EQ(FuzzOpenDescriptors(), before) << "run " << run;
    }
    EXPECT_EQ(FuzzExits - exits, 1000);
}

TEST(FuzzDescriptors, AnExitKeepsWhatWasOpenBeforeTheRun) {
    int held = open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 0);
    std::string released;
    bool ended = FuzzRunCatchingExit(FuzzOpenThenExit, [&] {
        // Still open while the target gives back what it holds.
        released = FuzzIsOpen(held) ? "held open" : "held closed";
    });
    EXPECT_FALSE(ended);
    EXPECT_EQ(released, "held open");
    EXPECT_TRUE(FuzzIsOpen(held));
    close(held);
}

TEST(FuzzDescriptors, ARunThatEndsNormallyIsNotAbandoned) {
    bool abandoned = false;
    int ran = 0;
    EXPECT_TRUE(FuzzRunCatchingExit([&] { ran++; }, [&] { abandoned = true; }));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(abandoned);
}

// ---- set-up failures ------------------------------------------------------------------------

TEST(FuzzSetupDeathTest, AFailedStepAbortsAndSaysWhy) {
    struct Case {
        const char *name;
        void (*step)();
        const char *message;
    };
    const Case cases[] = {
        {"missing directory", [] { FuzzWriteFile("/nonexistent/kavri.xml", "x", 1); },
         "fuzz: cannot create /nonexistent/kavri.xml: No such file or directory"},
        {"a directory", [] { FuzzWriteFile("/tmp", "x", 1); },
         "fuzz: cannot create /tmp: Is a directory"},
        // The bytes fit in the stream's buffer; only the close finds the device full.
        {"full device", [] { FuzzWriteFile("/dev/full", "x", 1); },
         "fuzz: cannot close /dev/full: No space left on device"},
        {"work directory", [] { FuzzMakeWorkDir("missing/dir"); },
         "fuzz: cannot make directory /tmp/kavri-fuzz-missing/dir\\..*: No such file or directory"},
        {"no descriptor left",
         [] {
             rlimit none{0, 0};
             setrlimit(RLIMIT_NOFILE, &none);
             std::vector<char> empty;
             FuzzInputStream(empty);
         },
         "fuzz: cannot open a stream over the input /dev/null: Too many open files"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.step(), c.message) << c.name;
}

TEST(FuzzSetup, AStreamGivesTheInputBack) {
    for (std::string text : {"", "x", "<kavri/>\n"}) {
        std::vector<char> bytes(text.begin(), text.end());
        FILE *stream = FuzzInputStream(bytes);
        ASSERT_NE(stream, nullptr);
        std::string read;
        for (int ch; (ch = getc(stream)) != EOF;)
            read += static_cast<char>(ch);
        fclose(stream);
        EXPECT_EQ(read, text);
    }
}

} // namespace
