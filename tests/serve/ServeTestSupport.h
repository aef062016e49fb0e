/*
 * ServeTestSupport.h: what the unit suites of kavri-serve share: a fixture with a journaled
 * store in a scratch directory, and a memory thread held in a batch by a work item of the test,
 * so that its queue is full, or not, exactly when the test says.
 */
#ifndef KAVRI_TESTS_SERVE_SERVE_TEST_SUPPORT_H
#define KAVRI_TESTS_SERVE_SERVE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "TestSupport.h"
#include "kavri.h"
#include "kavriServe.h"

/* A journaled store of kavri-serve over `directory`/kavri.xml, closed at the end of the test. */
class KavriServeStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        KavriSetTraces(0);
        directory = MakeTempDirectory("kavri_serve_unit_");
        memoryPath = directory + "/kavri.xml";
        const KavriStoreOptions options = {.journal = 1, .programName = "kavri-serve"};
        char *error = nullptr;
        store = KavriStoreOpen(memoryPath.c_str(), &options, &error);
        ASSERT_NE(store, nullptr) << error;
    }
    void TearDown() override {
        EXPECT_EQ(KavriStoreClose(store, nullptr), 0);
        RemoveDirectoryTree(directory);
    }
    std::string directory;
    std::string memoryPath;
    KavriStore *store = nullptr;
};

/* Holds the memory thread of `memory` in a batch from the construction until Release: the queue
 * behind it then fills up and nothing of it is handled. Release before the memory finishes. */
class KavriServeHeldMemory {
  public:
    explicit KavriServeHeldMemory(KavriServeMemory *memory)
        : released_(release_.get_future().share()) {
        blocker_.kind = KavriServeWorkKind::Stats;
        blocker_.done = [this] {
            holding_.set_value();
            released_.wait();
        };
        EXPECT_EQ(memory->Submit(&blocker_), KavriServeMemory::Queued::Yes);
        holding_.get_future().wait();
    }
    void Release() { release_.set_value(); }

  private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    std::promise<void> holding_;
    KavriServeWork blocker_;
};

#endif
