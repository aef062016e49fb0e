// kavri_serve_engine: the messages of `make bench-serve` through the engine alone, in one
// process, with no HTTP and no journal: the figure kavri-serve is held to.
//
//   kavri_serve_engine MEMORY MESSAGES CONVERSATIONS
//
// Loads MEMORY, then sends each line of MESSAGES to conversation (line number % CONVERSATIONS),
// as kavri-serve's memory thread does, and prints "messages N seconds S per_second R p50_ms A
// p99_ms B p999_ms C" on one line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kavri.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "Usage: kavri_serve_engine MEMORY MESSAGES CONVERSATIONS\n");
        return 2;
    }
    KavriSetTraces(0);
    std::vector<std::string> messages;
    std::ifstream file(argv[2]);
    for (std::string line; std::getline(file, line);) {
        messages.push_back(line);
    }
    const long conversations = atol(argv[3]);
    const KavriStoreOptions options = {.journal = 0, .programName = "kavri_serve_engine"};
    char *error = nullptr;
    KavriStore *store = KavriStoreOpen(argv[1], &options, &error);
    if (store == nullptr) {
        fprintf(stderr, "kavri_serve_engine: %s\n", error);
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies;
    latencies.reserve(messages.size());
    const auto start = Clock::now();
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string id = "c" + std::to_string(static_cast<long>(i) % conversations);
        const auto before = Clock::now();
        int taught = 0;
        free(KavriStoreMessage(store, id.c_str(), nullptr, messages[i].c_str(),
                               KavriStepSeed(1, i + 1), &taught, &error));
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double fraction) {
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<size_t>(fraction * static_cast<double>(latencies.size())))];
    };
    printf("messages %zu seconds %.3f per_second %.1f p50_ms %.3f p99_ms %.3f p999_ms %.3f\n",
           messages.size(), seconds, static_cast<double>(messages.size()) / seconds, at(0.5),
           at(0.99), at(0.999));
    // Left open: the run only measures, and closing would save the memory.
    return 0;
}
