/*
 * Journal_bench: what the journal costs a message on this machine. One record of a message's
 * size (about 120 bytes: the id, the person, a line, the seed and the context after it) appended
 * and made durable alone, then in batches made durable with one fdatasync each (group commit).
 * The file lives in the working directory, so run it on the disk the memory lives on.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "kavriJournal.h"

namespace {

const std::string KavriBenchRecord(120, 'm');

void KavriJournalBatch(benchmark::State &state) {
    const std::string path = "journal_bench.journal";
    auto log = KavriFileLogMake(path);
    std::string error;
    if (!log->Reset({"header"}, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int record = 0; record < batch; ++record) {
            log->Append(KavriBenchRecord);
        }
        if (!log->Sync(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["messages/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
    log->Remove(error);
}
BENCHMARK(KavriJournalBatch)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->UseRealTime();

void KavriJournalChecksum(benchmark::State &state) {
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = KavriCrc32c(KavriBenchRecord, crc);
    }
    benchmark::DoNotOptimize(crc);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(KavriBenchRecord.size()));
}
BENCHMARK(KavriJournalChecksum);

} // namespace
