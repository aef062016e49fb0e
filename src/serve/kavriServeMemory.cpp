/*
 * kavriServeMemory.cpp: the memory thread. The engine is not thread-safe, so one thread makes
 * every call on the store, in the order the work arrived. It takes what is queued in one batch,
 * handles each item, makes the batch's steps durable with one journal sync (group commit) and
 * only then lets the HTTP layer send the batch's answers: an answer that was sent is never lost.
 * Between batches it ends the conversations idle too long and makes the periodic checkpoint.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "kavri.h"
#include "kavriMem.h"
#include "kavriServe.h"

using KavriServeClock = std::chrono::steady_clock;

namespace {

/* A batch's largest size: a batch waits for its slowest item before any answer is sent. */
constexpr size_t KavriServeBatchLimit = 256;

/* A heap string of the engine, freed at the end of the scope. */
struct KavriServeHeapText {
    char *text = nullptr;
    ~KavriServeHeapText() { free(text); }
    std::string Or(const char *fallback) const { return text != nullptr ? text : fallback; }
};

template <typename Json = nlohmann::json> std::string KavriServeDump(const Json &value) {
    // A memory file may hold bytes that are not UTF-8; they are replaced, not refused.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

nlohmann::ordered_json KavriServeMemoryStats(Kavri *kavri, const std::string &path) {
    nlohmann::ordered_json stats = KavriMemStatsJson(kavri);
    struct stat info;
    stats["file_bytes"] = stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    return stats;
}

/* ==== State ================================================================================ */

struct KavriServeMemoryState {
    KavriStore *store = nullptr;
    KavriServeMemory::Settings settings;
    std::atomic<long long> *requests = nullptr;

    std::mutex mutex; /* guards queue and closed */
    std::condition_variable wake;
    std::deque<KavriServeWork *> queue;
    bool closed = false;
    std::thread thread;

    /* The conversations this run knows, the most recently used first (memory thread only). */
    struct Known {
        std::list<std::string>::iterator place;
        KavriServeClock::time_point used;
    };
    std::list<std::string> recency;
    std::unordered_map<std::string, Known> conversations;

    unsigned long long messages = 0; /* messages answered: the k of the seeded draw */
    KavriServeClock::time_point started = KavriServeClock::now();
    KavriServeClock::time_point lastCheckpoint = KavriServeClock::now();
    KavriServeClock::time_point lastExpiry = KavriServeClock::now();

    void Run();
    void Handle(KavriServeWork *work);
    void Message(KavriServeWork *work);
    void Forget(KavriServeWork *work);
    void End(const std::string &id, KavriServeWork *work);
    void Stats(KavriServeWork *work);
    void Checkpoint(KavriServeWork *work);
    void Touch(const std::string &id);
    void Forgotten(const std::string &id);
    void Timers();
    bool Sync();
    void Report(const std::string &line) const;
};

/* ==== Private helpers ====================================================================== */

void KavriServeMemoryState::Report(const std::string &line) const {
    fprintf(stderr, "kavri-serve: %s\n", line.c_str());
}

void KavriServeMemoryState::Touch(const std::string &id) {
    const auto found = conversations.find(id);
    if (found != conversations.end()) {
        recency.splice(recency.begin(), recency, found->second.place);
        found->second.used = KavriServeClock::now();
        return;
    }
    recency.push_front(id);
    conversations.emplace(id, Known{recency.begin(), KavriServeClock::now()});
}

void KavriServeMemoryState::Forgotten(const std::string &id) {
    const auto found = conversations.find(id);
    if (found != conversations.end()) {
        recency.erase(found->second.place);
        conversations.erase(found);
    }
}

bool KavriServeMemoryState::Sync() {
    KavriServeHeapText error;
    if (KavriStoreSync(store, &error.text) != 0) {
        Report("journal: " + error.Or("cannot be written"));
        return false;
    }
    return true;
}

/* ==== Work ================================================================================= */

void KavriServeMemoryState::Message(KavriServeWork *work) {
    if (conversations.find(work->id) == conversations.end() &&
        static_cast<long long>(conversations.size()) >= settings.maxConversations) {
        End(recency.back(), nullptr); // the least recently used one makes room
    }
    const unsigned long long seed =
        settings.seed ? KavriStepSeed(*settings.seed, messages + 1) : KavriClockSeed();
    int taught = 0;
    KavriServeHeapText error;
    KavriServeHeapText answer;
    answer.text =
        KavriStoreMessage(store, work->id.c_str(), work->person ? work->person->c_str() : nullptr,
                          work->text.c_str(), seed, &taught, &error.text);
    if (answer.text == nullptr) {
        work->status = 500;
        work->body = KavriServeDump(
            {{"error", "The journal cannot be written: " + error.Or("unknown reason") + "."}});
        return;
    }
    ++messages;
    Touch(work->id);
    work->status = 200;
    work->body = KavriServeDump({{"answer", answer.text}, {"taught", taught != 0}});
}

void KavriServeMemoryState::Forget(KavriServeWork *work) {
    KavriServeHeapText error;
    KavriServeHeapText forgotten;
    if (KavriStoreForget(store, work->id.c_str(), &forgotten.text, &error.text) < 0) {
        work->status = 500;
        work->body = KavriServeDump(
            {{"error", "The journal cannot be written: " + error.Or("unknown reason") + "."}});
        return;
    }
    work->status = 200;
    work->body = forgotten.text != nullptr ? KavriServeDump({{"forgotten", forgotten.text}})
                                           : KavriServeDump({{"forgotten", nullptr}});
}

/* Ends conversation `id`, for `work` (a DELETE) or for the service (null: an eviction or an
 * expiry, whose failure is reported on standard error). */
void KavriServeMemoryState::End(const std::string &id, KavriServeWork *work) {
    const std::string ended = id; // `id` may be the list's own string
    KavriServeHeapText error;
    const int result = KavriStoreEnd(store, ended.c_str(), &error.text);
    if (result < 0) {
        const std::string reason = "The journal cannot be written: " + error.Or("unknown reason");
        if (work == nullptr) {
            Report(reason);
            return;
        }
        work->status = 500;
        work->body = KavriServeDump({{"error", reason + "."}});
        return;
    }
    Forgotten(ended);
    if (work != nullptr) {
        work->status = 204;
        work->body.clear();
    }
}

void KavriServeMemoryState::Stats(KavriServeWork *work) {
    nlohmann::ordered_json stats =
        KavriServeMemoryStats(KavriStoreMemory(store), settings.memoryPath);
    stats["conversations"] = KavriStoreConversations(store);
    stats["requests"] = requests->load();
    stats["journal_bytes"] = KavriStoreJournalBytes(store);
    stats["uptime_seconds"] =
        std::chrono::duration_cast<std::chrono::seconds>(KavriServeClock::now() - started).count();
    work->status = 200;
    work->body = KavriServeDump(stats);
}

void KavriServeMemoryState::Checkpoint(KavriServeWork *work) {
    KavriServeHeapText error;
    lastCheckpoint = KavriServeClock::now();
    if (KavriStoreCheckpoint(store, &error.text) != 0) {
        const std::string reason = error.Or("the memory cannot be saved");
        if (work == nullptr) {
            Report("checkpoint: " + reason);
            return;
        }
        work->status = 500;
        work->body = KavriServeDump({{"error", "The memory was not saved: " + reason + "."}});
        return;
    }
    if (work != nullptr) {
        work->status = 200;
        work->body = KavriServeDump({{"saved", true}});
    }
}

void KavriServeMemoryState::Handle(KavriServeWork *work) {
    try {
        switch (work->kind) {
        case KavriServeWorkKind::Message:
            Message(work);
            break;
        case KavriServeWorkKind::Forget:
            Forget(work);
            break;
        case KavriServeWorkKind::End:
            End(work->id, work);
            break;
        case KavriServeWorkKind::Stats:
            Stats(work);
            break;
        case KavriServeWorkKind::Checkpoint:
            Checkpoint(work);
            break;
        }
    } catch (const std::exception &failure) {
        work->status = 500;
        work->body = KavriServeDump({{"error", std::string(failure.what())}});
    }
}

/* The conversations idle longer than --idle-seconds are ended (checked once a second), and the
 * memory is checkpointed every --checkpoint-seconds when it changed. */
void KavriServeMemoryState::Timers() {
    const auto now = KavriServeClock::now();
    if (now - lastExpiry >= std::chrono::seconds(1)) {
        lastExpiry = now;
        const auto oldest = now - std::chrono::seconds(settings.idleSeconds);
        while (!recency.empty() && conversations.at(recency.back()).used <= oldest) {
            End(recency.back(), nullptr);
        }
    }
    if (now - lastCheckpoint >= std::chrono::seconds(settings.checkpointSeconds)) {
        if (KavriStoreChanged(store)) {
            Checkpoint(nullptr);
        }
        lastCheckpoint = now;
    }
}

void KavriServeMemoryState::Run() {
    std::vector<KavriServeWork *> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, std::chrono::seconds(1),
                          [this] { return closed || !queue.empty(); });
            if (closed && queue.empty()) {
                return;
            }
            const size_t count = std::min(queue.size(), KavriServeBatchLimit);
            batch.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        }
        Timers();
        for (KavriServeWork *work : batch) {
            Handle(work);
        }
        if (!Sync()) {
            for (KavriServeWork *work : batch) {
                if (work->kind != KavriServeWorkKind::Stats &&
                    work->kind != KavriServeWorkKind::Checkpoint) {
                    work->status = 500;
                    work->body = KavriServeDump({{"error", "The journal cannot be written."}});
                }
            }
        }
        for (KavriServeWork *work : batch) {
            work->done();
        }
        batch.clear();
    }
}

/* ==== Operations =========================================================================== */

KavriServeMemory::KavriServeMemory(KavriStore *store, const Settings &settings)
    : state_(std::make_unique<KavriServeMemoryState>()) {
    state_->store = store;
    state_->settings = settings;
    state_->requests = &requests;
    // The conversations a replayed journal opened are known from the start, as just used.
    KavriStoreVisitConversations(
        store,
        [](const char *id, void *context) {
            static_cast<KavriServeMemoryState *>(context)->Touch(id);
        },
        state_.get());
    state_->thread = std::thread([this] { state_->Run(); });
}

KavriServeMemory::~KavriServeMemory() {
    Finish();
}

KavriServeMemory::Queued KavriServeMemory::Submit(KavriServeWork *work) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->closed) {
            return Queued::Closed;
        }
        if (static_cast<long long>(state_->queue.size()) >= state_->settings.queueLimit) {
            return Queued::Full;
        }
        state_->queue.push_back(work);
    }
    state_->wake.notify_one();
    return Queued::Yes;
}

void KavriServeMemory::Finish() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closed = true;
    }
    state_->wake.notify_one();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}
