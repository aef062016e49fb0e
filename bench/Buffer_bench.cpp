/*
 * Buffer_bench.cpp: cost per byte of growing a text buffer.
 *
 * The reader's buffer is created with (1024, 512) and fed one byte at a time; a 10 MB text must
 * cost the same per byte as a 1 MB one. "per_byte" is the time per appended byte. The
 * ExactStepRealloc rows grow a plain block to exactly size + 512 bytes each step, the naive form
 * of the same linear growth, for comparison.
 */
#include "Buffer.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int64_t kMegabyte = 1 << 20;

void SetPerByte(benchmark::State &state, int64_t bytes) {
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(bytes),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BufferBenchAddChar(benchmark::State &state) {
    const int64_t bytes = state.range(0);
    for (auto _ : state) {
        Buffer *b = BufferCreate(1024, 512);
        for (int64_t i = 0; i < bytes; i++) {
            BufferAddChar(b, 'a' + static_cast<int>(i & 15));
        }
        benchmark::DoNotOptimize(b->buf);
        BufferFree(b);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BufferBenchAddChar)->Arg(kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond);

void BufferBenchFgetsUpTo(benchmark::State &state) {
    const int64_t bytes = state.range(0);
    std::string text(static_cast<size_t>(bytes), 'w');
    text += '\n';
    for (auto _ : state) {
        FILE *in = fmemopen(text.data(), text.size(), "r");
        Buffer *b = BufferCreate(1024, 512);
        benchmark::DoNotOptimize(BufferFgetsUpTo(b, in, '\n'));
        BufferFree(b);
        fclose(in);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BufferBenchFgetsUpTo)->Arg(kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond);

void BufferBenchStrcat(benchmark::State &state) {
    const int64_t bytes = state.range(0);
    const std::string word = "word, ";
    for (auto _ : state) {
        Buffer *b = BufferCreate(10, 10);
        for (int64_t i = 0; i < bytes; i += static_cast<int64_t>(word.size())) {
            BufferStrcat(b, word.c_str());
        }
        benchmark::DoNotOptimize(b->buf);
        BufferFree(b);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BufferBenchStrcat)->Arg(kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond);

void BufferBenchStrRepl(benchmark::State &state) {
    const int64_t bytes = state.range(0);
    std::string text;
    while (static_cast<int64_t>(text.size()) < bytes) {
        text += "a <b> & c ";
    }
    for (auto _ : state) {
        Buffer *b = BufferFromString(text.c_str());
        BufferStrRepl(b, "&", "&amp;");
        BufferStrRepl(b, "<", "&lt;");
        benchmark::DoNotOptimize(b->buf);
        BufferFree(b);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BufferBenchStrRepl)->Arg(kMegabyte)->Arg(10 * kMegabyte)->Unit(benchmark::kMillisecond);

/* The naive form of the linear growth: every step reallocates to exactly size + 512 bytes. */
void BufferBenchExactStepRealloc(benchmark::State &state) {
    const int64_t bytes = state.range(0);
    for (auto _ : state) {
        int64_t size = 1024;
        char *block = static_cast<char *>(malloc(static_cast<size_t>(size)));
        for (int64_t length = 0; length < bytes; length++) {
            block[length] = 'a';
            if (length + 1 >= size) {
                size += 512;
                block = static_cast<char *>(realloc(block, static_cast<size_t>(size)));
                // Another block allocated between steps, as the library's other buffers and
                // nodes do, keeps realloc from always extending in place.
                benchmark::DoNotOptimize(malloc(32));
            }
        }
        benchmark::DoNotOptimize(block);
        free(block);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BufferBenchExactStepRealloc)
    ->Arg(kMegabyte)
    ->Arg(10 * kMegabyte)
    ->Unit(benchmark::kMillisecond);

} // namespace
