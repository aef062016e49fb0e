// Deterministic corpus of dialogue lines shared by the benchmark programs.
//
// The vocabulary is a few thousand made-up lower-case words drawn with Zipf-like frequencies,
// 3 to 12 words a line, and about 30% of the lines repeat an earlier line so that counts
// exceed 1. With a byte range every new line is cut or padded into it. The generator does its
// own arithmetic on a 64-bit xorshift so that every platform makes the same lines.
#ifndef SELTO_BENCH_CORPUS_H
#define SELTO_BENCH_CORPUS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct CorpusOptions {
    long lines = 10000;
    uint64_t seed = 88172645463325252ull;
    size_t minBytes = 0; // with maxBytes 0, lines keep their natural length
    size_t maxBytes = 0;
    unsigned repeatPercent = 30;
};

inline std::vector<std::string> CorpusGenerate(const CorpusOptions &options) {
    uint64_t state = options.seed | 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto below = [&next](uint64_t bound) { return next() % bound; };

    std::vector<std::string> words;
    while (words.size() < 4000) {
        std::string word;
        for (size_t i = 0, length = 2 + below(8); i < length; i++)
            word += static_cast<char>('a' + below(26));
        words.push_back(word);
    }
    // Zipf weights 1/(rank+1) as a cumulative table searched with a random point.
    std::vector<double> cumulative(words.size());
    double total = 0;
    for (size_t rank = 0; rank < words.size(); rank++)
        cumulative[rank] = total += 1.0 / static_cast<double>(rank + 1);

    std::vector<std::string> lines, fresh;
    lines.reserve(static_cast<size_t>(options.lines));
    for (long n = 0; n < options.lines; n++) {
        if (!fresh.empty() && below(100) < options.repeatPercent) {
            lines.push_back(fresh[below(fresh.size())]);
            continue;
        }
        std::string line;
        for (size_t w = 0, count = 3 + below(10); w < count; w++) {
            double point = static_cast<double>(next() >> 11) / 9007199254740992.0 * total;
            size_t rank = static_cast<size_t>(
                std::lower_bound(cumulative.begin(), cumulative.end(), point) - cumulative.begin());
            if (!line.empty())
                line += ' ';
            line += words[std::min(rank, words.size() - 1)];
        }
        if (options.maxBytes > 0) {
            while (line.size() < options.minBytes)
                line += ' ' + words[below(words.size())];
            if (line.size() > options.maxBytes)
                line.resize(options.maxBytes);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            if (line.size() < options.minBytes)
                line.append(options.minBytes - line.size(), 'x');
        }
        fresh.push_back(line);
        lines.push_back(line);
    }
    return lines;
}

/* One long text of exactly `bytes` bytes: new lines of the corpus of `seed` joined by blanks, as
 * a pasted page would be. */
inline std::string CorpusText(size_t bytes, uint64_t seed = CorpusOptions{}.seed) {
    CorpusOptions options;
    options.lines = static_cast<long>(bytes / 20 + 10);
    options.seed = seed;
    options.repeatPercent = 0;
    std::string text;
    for (const std::string &line : CorpusGenerate(options)) {
        if (text.size() >= bytes)
            break;
        text += line + ' ';
    }
    text.resize(bytes);
    return text;
}

#endif
