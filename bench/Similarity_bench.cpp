// The bot's hot loop: one entry compared with every sentence in memory. The bot's scan
// (StringsAreSimilar on every key) runs next to two references on the same pairs: edlib with its
// maximum distance set to the similarity threshold less one, and a bit-parallel Levenshtein cut
// off at the threshold. Sentences of 20 to 70 bytes; the argument is the number of keys, and the
// entries are as many as make 10,000,000 pairs per iteration (100 against 100,000, 10 against
// 1,000,000), so that the sizes differ only in how far the keys spread over memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <edlib.h>

#include "BitParallel.h"
#include "Corpus.h"
#include "EditionDistance.h"

namespace {

constexpr long SimilarityPairsPerIteration = 10000000;

struct SimilarityPairs {
    std::vector<std::string> keys, entries;
    explicit SimilarityPairs(long keyCount) {
        CorpusOptions options;
        options.lines = keyCount;
        options.minBytes = 20;
        options.maxBytes = 70;
        options.repeatPercent = 0;
        keys = CorpusGenerate(options);
        options.lines = SimilarityPairsPerIteration / keyCount;
        options.seed = 12345;
        entries = CorpusGenerate(options);
    }
};

const SimilarityPairs &Pairs(long keyCount) {
    static const SimilarityPairs small(100000);
    if (keyCount == 100000)
        return small;
    static const SimilarityPairs large(1000000);
    return large;
}

void BM_ScanStringsAreSimilar(benchmark::State &state) {
    const SimilarityPairs &pairs = Pairs(state.range(0));
    for (auto _ : state) {
        long similar = 0;
        for (const std::string &entry : pairs.entries)
            for (const std::string &key : pairs.keys)
                similar += StringsAreSimilar(key.c_str(), entry.c_str()) > 0;
        benchmark::DoNotOptimize(similar);
        state.counters["similar"] = static_cast<double>(similar);
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<long>(pairs.entries.size() * pairs.keys.size()));
}
BENCHMARK(BM_ScanStringsAreSimilar)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ScanEdlib(benchmark::State &state) {
    const SimilarityPairs &pairs = Pairs(state.range(0));
    for (auto _ : state) {
        long similar = 0;
        for (const std::string &entry : pairs.entries) {
            for (const std::string &key : pairs.keys) {
                int threshold = static_cast<int>(std::max(entry.size(), key.size()) / 2);
                EdlibAlignResult result =
                    edlibAlign(entry.data(), static_cast<int>(entry.size()), key.data(),
                               static_cast<int>(key.size()),
                               edlibNewAlignConfig(threshold - 1, EDLIB_MODE_NW,
                                                   EDLIB_TASK_DISTANCE, nullptr, 0));
                similar += result.editDistance >= 0;
                edlibFreeAlignResult(result);
            }
        }
        benchmark::DoNotOptimize(similar);
        state.counters["similar"] = static_cast<double>(similar);
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<long>(pairs.entries.size() * pairs.keys.size()));
}
// edlib is ten times slower than the others: timed at the smaller size only.
BENCHMARK(BM_ScanEdlib)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ScanBitParallel(benchmark::State &state) {
    const SimilarityPairs &pairs = Pairs(state.range(0));
    BitParallelLevenshtein levenshtein;
    for (auto _ : state) {
        long similar = 0;
        for (const std::string &entry : pairs.entries) {
            for (const std::string &key : pairs.keys) {
                int threshold = static_cast<int>(std::max(entry.size(), key.size()) / 2);
                similar += levenshtein.Distance(entry.c_str(), key.c_str(), threshold) < threshold;
            }
        }
        benchmark::DoNotOptimize(similar);
        state.counters["similar"] = static_cast<double>(similar);
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<long>(pairs.entries.size() * pairs.keys.size()));
}
BENCHMARK(BM_ScanBitParallel)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
