// The bot's hot loop: one entry compared with every sentence in memory. The bot's scan
// (StringsAreSimilar on every key) runs next to two references on the same pairs: edlib with its
// maximum distance set to the similarity threshold less one, and a bit-parallel Levenshtein cut
// off at the threshold. 100 entries against 100,000 sentences of 20 to 70 bytes per iteration.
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

struct SimilarityPairs {
    std::vector<std::string> keys, entries;
    SimilarityPairs() {
        CorpusOptions options;
        options.lines = 100000;
        options.minBytes = 20;
        options.maxBytes = 70;
        options.repeatPercent = 0;
        keys = CorpusGenerate(options);
        options.lines = 100;
        options.seed = 12345;
        entries = CorpusGenerate(options);
    }
};

const SimilarityPairs &Pairs() {
    static const SimilarityPairs pairs;
    return pairs;
}

void BM_ScanStringsAreSimilar(benchmark::State &state) {
    const SimilarityPairs &pairs = Pairs();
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
BENCHMARK(BM_ScanStringsAreSimilar)->Unit(benchmark::kMillisecond);

void BM_ScanEdlib(benchmark::State &state) {
    const SimilarityPairs &pairs = Pairs();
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
BENCHMARK(BM_ScanEdlib)->Unit(benchmark::kMillisecond);

void BM_ScanBitParallel(benchmark::State &state) {
    const SimilarityPairs &pairs = Pairs();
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
BENCHMARK(BM_ScanBitParallel)->Unit(benchmark::kMillisecond);

} // namespace
