// One answer to a long pasted entry against a memory of 100,000 sentences of 20 to 70 bytes, each
// answered by the next (KavriGetSentence, the scan over the machine's cores as in the bot): the
// entry from 1 KB, where it is compared with every sentence, to 5 MB, beyond the scan's bound,
// where it is answered from its own list alone. The entry is corpus words, never learned.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Corpus.h"
#include "kavri.h"

namespace {

Kavri *Memory() {
    static Kavri *kavri = [] {
        KavriSetTraces(0);
        Kavri *made = KavriCreate("/nonexistent/kavri-bench.xml");
        CorpusOptions options;
        options.lines = 100000;
        options.minBytes = 20;
        options.maxBytes = 70;
        options.repeatPercent = 0;
        for (const std::string &line : CorpusGenerate(options)) {
            KavriAddEntry(made, line.c_str(), "User", nullptr);
        }
        return made;
    }();
    return kavri;
}

void BM_AnswerLongEntry(benchmark::State &state) {
    Kavri *kavri = Memory();
    const std::string entry = CorpusText(static_cast<size_t>(state.range(0)), 12345);
    for (auto _ : state) {
        char *answer = KavriGetSentence(kavri, entry.c_str(), "User");
        benchmark::DoNotOptimize(answer);
        free(answer);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnswerLongEntry)
    ->Arg(1000)
    ->Arg(30000)
    ->Arg(150000)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
