// Reference edit distance for the similarity benchmark: the textbook bit-parallel Levenshtein
// distance (Myers' bit vectors in Hyyrö's blocked form, 64-bit words), cut off as soon as the
// distance can no longer stay below a bound. It measures the classic distance, not the bot's
// variant; it exists to put the bot's scan next to the fastest well-known kernel on the same
// pairs.
#ifndef SELTO_BENCH_BITPARALLEL_H
#define SELTO_BENCH_BITPARALLEL_H

#include <cstdint>
#include <cstring>
#include <vector>

class BitParallelLevenshtein {
  public:
    // Returns the distance of pattern and text when it is below bound, else bound.
    int Distance(const char *pattern, const char *text, int bound) {
        size_t m = strlen(pattern), n = strlen(text);
        if (m == 0 || n == 0)
            return static_cast<int>(m + n) < bound ? static_cast<int>(m + n) : bound;
        size_t blocks = (m + 63) / 64;
        Prepare(pattern, m, blocks);
        int score = static_cast<int>(m);
        unsigned lastBit = static_cast<unsigned>((m - 1) % 64);
        for (size_t j = 0; j < n; j++) {
            const uint64_t *eq = &peq_[static_cast<unsigned char>(text[j]) * blocks];
            int hin = 1; // the top row of the classic matrix grows by one per column
            for (size_t b = 0; b < blocks; b++) {
                unsigned outBit = b + 1 == blocks ? lastBit : 63;
                hin = Step(pv_[b], mv_[b], eq[b], hin, outBit);
            }
            score += hin;
            // Each remaining column can lower the distance by at most one.
            if (score - static_cast<int>(n - 1 - j) >= bound)
                return bound;
        }
        return score < bound ? score : bound;
    }

  private:
    static int Step(uint64_t &pv, uint64_t &mv, uint64_t eq, int hin, unsigned outBit) {
        uint64_t hinNegative = hin < 0 ? 1 : 0;
        uint64_t xv = eq | mv;
        eq |= hinNegative;
        uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        uint64_t ph = mv | ~(xh | pv);
        uint64_t mh = pv & xh;
        int hout = static_cast<int>((ph >> outBit) & 1) - static_cast<int>((mh >> outBit) & 1);
        ph <<= 1;
        mh <<= 1;
        mh |= hinNegative;
        ph |= hin > 0 ? 1 : 0;
        pv = mh | ~(xv | ph);
        mv = ph & xv;
        return hout;
    }

    void Prepare(const char *pattern, size_t m, size_t blocks) {
        peq_.assign(256 * blocks, 0);
        for (size_t i = 0; i < m; i++)
            peq_[static_cast<unsigned char>(pattern[i]) * blocks + i / 64] |= uint64_t{1}
                                                                              << (i % 64);
        pv_.assign(blocks, ~uint64_t{0});
        mv_.assign(blocks, 0);
    }

    std::vector<uint64_t> peq_, pv_, mv_;
};

#endif
