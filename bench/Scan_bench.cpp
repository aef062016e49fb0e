// The answer's similarity scan over threads: N keys of 20 to 70 bytes marked against one entry
// by T threads (KavriScanMarks), to find the size below which threads do not pay and how far
// they scale. T = 1 is the caller testing every key itself, as the scan does below that size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Corpus.h"
#include "EditionDistance.h"
#include "kavriPrivate.h"

namespace {

struct ScanTable {
    std::vector<std::string> keys;
    StrSearchTable *table;
    std::string entry;
    explicit ScanTable(long count) {
        CorpusOptions options;
        options.lines = count;
        options.minBytes = 20;
        options.maxBytes = 70;
        options.repeatPercent = 0;
        keys = CorpusGenerate(options);
        table = StrSearchTableCreate(static_cast<int>(count), 1024);
        for (std::string &key : keys)
            StrSearchAdd(table, key.data(), nullptr);
        StrSearchSortTable(table);
        options.lines = 1;
        options.seed = 12345;
        entry = CorpusGenerate(options)[0];
    }
};

const ScanTable &TableOf(long count) {
    static std::map<long, ScanTable *> tables;
    ScanTable *&table = tables[count];
    if (table == nullptr)
        table = new ScanTable(count);
    return *table;
}

void BM_ScanMarks(benchmark::State &state) {
    const ScanTable &scan = TableOf(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    std::vector<unsigned char> marks;
    for (auto _ : state) {
        long similar = 0;
        if (KavriScanMarks(scan.table, scan.entry.c_str(), threads, marks)) {
            for (unsigned char mark : marks)
                similar += mark;
        } else {
            for (int i = 0; i < scan.table->numberOfElements; i++)
                similar += StringsAreSimilar(scan.table->table[i].key, scan.entry.c_str()) > 0;
        }
        benchmark::DoNotOptimize(similar);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanMarks)
    ->ArgsProduct({{1000, 2000, 4000, 8000, 16000, 40000, 100000, 1000000}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
