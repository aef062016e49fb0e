// One entry scanned against many keys, as every answer of the bot does: the similarity test
// (which may stop early) next to the full distance on the same pairs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Corpus.h"
#include "EditionDistance.h"

namespace {

struct ScanCorpus {
    std::vector<std::string> keys;
    std::string entry;
    ScanCorpus() {
        CorpusOptions options;
        options.lines = 10000;
        options.minBytes = 10;
        options.maxBytes = 60;
        options.repeatPercent = 0;
        keys = CorpusGenerate(options);
        entry = keys[keys.size() / 2];
        entry[entry.size() / 2] ^= 1; // similar to one key, identical to none
    }
};

const ScanCorpus &Corpus() {
    static const ScanCorpus corpus;
    return corpus;
}

void BM_ScanStringsAreSimilar(benchmark::State &state) {
    const ScanCorpus &corpus = Corpus();
    for (auto _ : state) {
        int similar = 0;
        for (const std::string &key : corpus.keys) {
            similar += StringsAreSimilar(key.c_str(), corpus.entry.c_str()) > 0;
        }
        benchmark::DoNotOptimize(similar);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.keys.size()));
}
BENCHMARK(BM_ScanStringsAreSimilar);

void BM_ScanEditionDistance(benchmark::State &state) {
    const ScanCorpus &corpus = Corpus();
    for (auto _ : state) {
        long total = 0;
        for (const std::string &key : corpus.keys) {
            total += EditionDistance(key.c_str(), corpus.entry.c_str());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.keys.size()));
}
BENCHMARK(BM_ScanEditionDistance);

} // namespace
