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

BENCHMARK(BM_TableAppendThenSearch)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedVectorInsertThenSearch)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableInOrderAppendThenSearch)->Arg(100000)->Unit(benchmark::kMillisecond);
