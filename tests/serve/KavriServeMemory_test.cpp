/*
 * Tests of kavri-serve's memory thread: work is handled in arrival order with its answer, the
 * queue is bounded (what does not fit is refused, not waited for), and a finished thread takes
 * no more work.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "ServeTestSupport.h"

namespace {

using KavriServeMemoryTest = KavriServeStoreTest;

// Work items owned by the test are submitted by pointer, and the memory writes status and body
// back into them. They must therefore outlive their handling, and are read only once the done
// callbacks or Finish show that it is over. One test follows a conversation through its answers;
// the other holds the thread to fill the queue exactly.
TEST_F(KavriServeMemoryTest, WorkIsAnsweredInArrivalOrder) {
    KavriServeMemory::Settings settings;
    settings.memoryPath = memoryPath;
    KavriServeMemory memory(store, settings);
    std::vector<KavriServeWork> work(4);
    const char *texts[] = {"Hello", "Hi there", "Hello"};
    std::promise<void> allDone;
    // A plain int suffices only while the callbacks run one at a time.
    int done = 0;
    for (size_t i = 0; i < work.size(); ++i) {
        work[i].kind = i < 3 ? KavriServeWorkKind::Message : KavriServeWorkKind::Stats;
        work[i].id = i == 2 ? "other" : "first";
        work[i].text = i < 3 ? texts[i] : "";
        work[i].done = [&] {
            if (++done == 4) {
                allDone.set_value();
            }
        };
    }
    for (KavriServeWork &item : work) {
        ASSERT_EQ(memory.Submit(&item), KavriServeMemory::Queued::Yes);
    }
    allDone.get_future().wait();
    EXPECT_EQ(work[0].body,
              R"({"answer":"I have no reply to that. Please teach me.","taught":true})");
    // "Hi there" followed "Hello" in conversation "first" and so became its reply; "other" gets it
    // because conversations share one memory.
    EXPECT_EQ(work[2].body, R"({"answer":"Hi there","taught":false})");
    EXPECT_EQ(work[3].status, 200);
    EXPECT_NE(work[3].body.find("\"conversations\":2"), std::string::npos) << work[3].body;
}

TEST_F(KavriServeMemoryTest, AFullQueueRefusesAndAFinishedOneIsClosed) {
    KavriServeMemory memory(store, KavriServeMemory::Settings());
    KavriServeHeldMemory held(&memory);
    constexpr auto limit = static_cast<size_t>(KavriServeQueueLimit);
    // One more than fits, the last being the item refused.
    std::vector<KavriServeWork> queued(limit + 1);
    for (size_t i = 0; i < limit; ++i) {
        queued[i].kind = KavriServeWorkKind::Stats;
        queued[i].done = [] {};
        ASSERT_EQ(memory.Submit(&queued[i]), KavriServeMemory::Queued::Yes) << i;
    }
    queued.back().done = [] {};
    EXPECT_EQ(memory.Submit(&queued.back()), KavriServeMemory::Queued::Full);
    held.Release();
    memory.Finish();
    // Finish must have handled what was already queued, not dropped it.
    for (size_t i = 0; i < limit; ++i) {
        EXPECT_EQ(queued[i].status, 200) << i;
    }
    EXPECT_EQ(memory.Submit(&queued.back()), KavriServeMemory::Queued::Closed);
}

} // namespace
