/*
 * kavriScan.cpp: the similarity test of an answer's scan, spread over the machine's cores, and the
 * stop request that ends it early.
 *
 * Every answer compares the entry with every key of the reply table. The tests are independent
 * of one another, so the ordered table is cut into as many contiguous ranges as there are
 * threads, each thread marks the similar keys of its range, and the caller then walks the table
 * in key order as before, reading the marks instead of testing: what it appends and traces, and
 * in which order, does not depend on the number of threads.
 *
 * KAVRI_THREADS in the environment caps the number of threads (1: the caller alone); a value
 * that is not a positive decimal number is ignored. The similarity test runs on the caller alone
 * while one of its trace switches is on, so that its traces keep their order. A sentence longer
 * than KavriScanTextBound is similar to none.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "EditionDistance.h"
#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* Keys per thread below which another thread does not pay for its start. Marking N keys of 20 to
 * 70 bytes (bench/Scan_bench.cpp, on a busy 15-core machine): 1,000 keys took 266 us on 1 thread
 * and 277 on 2; 2,000 took 505 on 1 and 475 on 2; 4,000 took 1,064 on 1 and 581 on 4; 8,000 took
 * 1,133 on 4 and 1,003 on 8. */
constexpr int KavriScanKeysPerThread = 1000;
/* At most this many threads, so that answers leave cores to the machine's other users:
 * 1,000,000 keys took 565 ms on 1 thread, 81 on 8 and 61 on 15. */
constexpr int KavriScanMostThreads = 8;

/* The stop request: a plain flag, since a signal handler sets it and nothing is published with it.
 */
std::atomic<int> KavriStopFlag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request must be async-signal-safe");

/* Marks the keys of entries [from, to) similar to `entry`; after a stop request the keys left
 * stay unmarked. */
void KavriScanRange(const StrSearchTable *table, const char *entry, int from, int to,
                    unsigned char *marks) {
    const size_t entryLength = strlen(entry);
    for (int position = from; position < to && !KavriStopRequested(); ++position) {
        const char *key = table->table[position].key;
        marks[position] = KavriScanSimilar(key, strlen(key), entry, entryLength);
    }
}

/* The threads of one scan take the table a chunk at a time, the next chunk from a shared cursor,
 * so that a thread the machine runs slower (a shared machine's other work) takes fewer chunks
 * instead of holding the answer back: with one fixed range each, the answer waited for the
 * slowest. */
struct KavriScanShare {
    const StrSearchTable *table;
    const char *entry;
    unsigned char *marks;
    int chunk;
    std::atomic<int> next{0};

    void Run() {
        const int keys = table->numberOfElements;
        for (int from; (from = next.fetch_add(chunk, std::memory_order_relaxed)) < keys;) {
            KavriScanRange(table, entry, from, std::min(keys - from, chunk) + from, marks);
        }
    }
};

/* Chunks per thread: small enough that the threads end together, large enough that taking one
 * costs nothing beside the tests of its keys. */
constexpr int KavriScanChunksPerThread = 64;

} // namespace

/* ==== Operations ============================================================================ */

void KavriRequestStop(void) {
    KavriStopFlag.store(1, std::memory_order_relaxed);
}

void KavriClearStop(void) {
    KavriStopFlag.store(0, std::memory_order_relaxed);
}

int KavriStopRequested(void) {
    return KavriStopFlag.load(std::memory_order_relaxed);
}

bool KavriScanSimilar(const char *key, size_t keyLength, const char *entry, size_t entryLength) {
    if (keyLength > KavriScanTextBound || entryLength > KavriScanTextBound) {
        return false;
    }
    return StringsAreSimilarSized(key, keyLength, entry, entryLength) > 0;
}

int KavriThreadCap() {
    const char *text = getenv("KAVRI_THREADS");
    if (text == nullptr || *text == '\0') {
        return INT_MAX;
    }
    char *end = nullptr;
    errno = 0;
    const long cap = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || cap < 1) {
        return INT_MAX;
    }
    return cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
}

int KavriThreadsAtMost(int most) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min({cores, most, KavriThreadCap()});
}

int KavriScanThreads(int keys) {
    if (DEBUG || DEBUG_COST) {
        return 1;
    }
    const int byKeys = std::max(1, keys / KavriScanKeysPerThread);
    return std::min(KavriThreadsAtMost(KavriScanMostThreads), byKeys);
}

bool KavriScanMarks(const StrSearchTable *table, const char *entry, int threads,
                    std::vector<unsigned char> &marks) {
    const int keys = table->numberOfElements;
    threads = std::min(threads, std::max(keys, 1));
    if (threads <= 1) {
        return false;
    }
    try {
        marks.assign(static_cast<size_t>(keys), 0);
        std::vector<std::thread> helpers;
        helpers.reserve(static_cast<size_t>(threads - 1));
        KavriScanShare share{table, entry, marks.data(),
                             std::max(64, keys / (threads * KavriScanChunksPerThread))};
        for (int helper = 1; helper < threads; ++helper) {
            try {
                helpers.emplace_back([&share] { share.Run(); });
            } catch (const std::system_error &) {
                break; // the threads started take the chunks of those that could not be
            }
        }
        share.Run();
        for (std::thread &helper : helpers) {
            helper.join();
        }
    } catch (const std::bad_alloc &) {
        return false; // no room for the marks: the caller tests each key itself
    }
    return true;
}
