// One entry scanned against many keys, as every answer of the bot does: the similarity test
// (which may stop early) next to the full distance on the same pairs. Then pairs of long
// near-copies (a pasted text and the same text with a few edits), from the length of a long
// sentence to the scan's bound and beyond.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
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

/* A text of `bytes` bytes of corpus lines, and a copy with one byte changed,
 * one dropped and one added per 1,000 bytes. */
std::pair<std::string, std::string> NearCopies(size_t bytes) {
    const std::string text = CorpusText(bytes);
    std::string copy;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t place = i % 1000;
        if (place == 300) {
            copy += static_cast<char>(text[i] ^ 1);
        } else if (place != 600) {
            copy += text[i];
        }
        if (place == 900) {
            copy += 'x';
        }
    }
    return {text, copy};
}

/* One measure of near-copies of state.range(0) bytes: `measure` (the distance or the similarity
 * test) on the pair. */
template <int (*Measure)(const char *, const char *)> void BM_NearCopies(benchmark::State &state) {
    const auto [text, copy] = NearCopies(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Measure(text.c_str(), copy.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
/* Near-copies from a long sentence to the scan's bound and beyond. */
void NearCopyLengths(benchmark::internal::Benchmark *benchmark) {
    for (const int length : {1000, 4096, 30000, 65536, 150000}) {
        benchmark->Arg(length);
    }
    benchmark->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_NearCopies<EditionDistance>)
    ->Name("BM_NearCopiesEditionDistance")
    ->Apply(NearCopyLengths);
BENCHMARK(BM_NearCopies<StringsAreSimilar>)
    ->Name("BM_NearCopiesStringsAreSimilar")
    ->Apply(NearCopyLengths);

} // namespace
