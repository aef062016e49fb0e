// The string table under the bot's pattern: each step appends a new random key and then searches.
// The lazy sort has to merge the one out-of-order key into the sorted entries (a binary search and
// a block move), so a step costs about what an insertion into a sorted std::vector costs; the
// vector run below is the yardstick, measured in the same process on the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Corpus.h"
#include "StrSearch.h"

namespace {

constexpr int keyLength = 40;

// The same random 40-byte keys for every run: lower-case letters, NUL-terminated.
const std::vector<std::string> &benchKeys(size_t count) {
    static std::vector<std::string> keys;
    if (keys.size() < count) {
        std::mt19937_64 random(20261222);
        std::uniform_int_distribution<int> letter('a', 'z');
        keys.clear();
        keys.reserve(count);
        for (size_t i = 0; i < count; i++) {
            std::string key(keyLength, 'a');
            for (char &c : key) {
                c = static_cast<char>(letter(random));
            }
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

// Append a new key, then search it: the table as the bot creates it (100 entries, growing by 10).
void BM_TableAppendThenSearch(benchmark::State &state) {
    const size_t steps = static_cast<size_t>(state.range(0));
    const std::vector<std::string> &keys = benchKeys(steps);
    for (auto _ : state) {
        StrSearchTable *table = StrSearchTableCreate(100, 10);
        for (size_t i = 0; i < steps; i++) {
            char *key = const_cast<char *>(keys[i].c_str());
            StrSearchAdd(table, key, key);
            benchmark::DoNotOptimize(StrSearch(table, key));
        }
        StrSearchTableFree(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
}

// The same steps on a std::vector kept sorted with std::lower_bound and insert.
void BM_SortedVectorInsertThenSearch(benchmark::State &state) {
    const size_t steps = static_cast<size_t>(state.range(0));
    const std::vector<std::string> &keys = benchKeys(steps);
    const auto keyLess = [](const StrSearchDatum &d1, const StrSearchDatum &d2) {
        return std::strcmp(d1.key, d2.key) < 0;
    };
    for (auto _ : state) {
        std::vector<StrSearchDatum> table;
        table.reserve(100);
        for (size_t i = 0; i < steps; i++) {
            char *key = const_cast<char *>(keys[i].c_str());
            const StrSearchDatum entry = {key, key};
            table.insert(std::upper_bound(table.begin(), table.end(), entry, keyLess), entry);
            const auto found = std::lower_bound(table.begin(), table.end(), entry, keyLess);
            benchmark::DoNotOptimize(
                found != table.end() && std::strcmp(found->key, key) == 0 ? found->value : nullptr);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
}

// Appends in key order never sort: one comparison with the greatest key per step.
void BM_TableInOrderAppendThenSearch(benchmark::State &state) {
    const size_t steps = static_cast<size_t>(state.range(0));
    std::vector<std::string> keys = benchKeys(steps);
    keys.resize(steps);
    std::sort(keys.begin(), keys.end());
    for (auto _ : state) {
        StrSearchTable *table = StrSearchTableCreate(100, 10);
        for (size_t i = 0; i < steps; i++) {
            char *key = keys[i].data();
            StrSearchAdd(table, key, key);
            benchmark::DoNotOptimize(StrSearch(table, key));
        }
        StrSearchTableFree(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps));
}

} // namespace

// The sort that a save or an answer's scan makes after learning: the distinct lines of the
// W1 corpus (state.range(0) lines), appended in the order they were first said, sorted once by
// the table; next to std::stable_sort with strcmp on every comparison, on the same entries.
const std::vector<std::string> &CorpusKeys(long lines) {
    static std::vector<std::string> keys;
    static long made = 0;
    if (made != lines) {
        CorpusOptions options;
        options.lines = lines;
        std::vector<std::string> all = CorpusGenerate(options);
        std::vector<std::string> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<bool> seen(sorted.size());
        keys.clear();
        for (const std::string &line : all) {
            size_t at = std::lower_bound(sorted.begin(), sorted.end(), line) - sorted.begin();
            if (!seen[at]) {
                seen[at] = true;
                keys.push_back(line);
            }
        }
        made = lines;
    }
    return keys;
}

void BM_TableSortAppended(benchmark::State &state) {
    const std::vector<std::string> &keys = CorpusKeys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        StrSearchTable *table = StrSearchTableCreate(static_cast<int>(keys.size()), 1024);
        for (const std::string &key : keys) {
            StrSearchAdd(table, const_cast<char *>(key.c_str()), nullptr);
        }
        state.ResumeTiming();
        StrSearchSortTable(table);
        state.PauseTiming();
        StrSearchTableFree(table);
        state.ResumeTiming();
    }
}

void BM_StableSortStrcmp(benchmark::State &state) {
    const std::vector<std::string> &keys = CorpusKeys(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<StrSearchDatum> entries;
        for (const std::string &key : keys) {
            entries.push_back({const_cast<char *>(key.c_str()), nullptr});
        }
        state.ResumeTiming();
        std::stable_sort(entries.begin(), entries.end(),
                         [](const StrSearchDatum &a, const StrSearchDatum &b) {
                             return strcmp(a.key, b.key) < 0;
                         });
        benchmark::DoNotOptimize(entries.data());
    }
}

BENCHMARK(BM_TableSortAppended)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortStrcmp)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableAppendThenSearch)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedVectorInsertThenSearch)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableInOrderAppendThenSearch)->Arg(100000)->Unit(benchmark::kMillisecond);
