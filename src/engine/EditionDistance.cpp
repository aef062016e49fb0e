/*
 * EditionDistance.cpp: edit distance (variant without the empty-prefix row and column) and the
 * similarity test used by reply choice.
 *
 * Two paths compute the same numbers. With a trace switch on, the whole matrix is built in the
 * documented order so that every Cost call and every cell can be traced. With both switches off,
 * the distance comes from bit vectors: 64 rows of a column per machine word, as many words as
 * the pattern needs, its table kept between calls, since a scan compares one entry with every
 * sentence. It may stop as soon as the distance cannot fall below a bound, and gives up when the
 * engine is asked to stop (KavriRequestStop): two near-copies of 150 KB take 0.4 s of bit steps
 * (37 s cell by cell), a pair of megabytes minutes.
 */
#include "EditionDistance.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kavri.h"

int DEBUG = 0;
int DEBUG_COST = 0;

/* ==== Private helpers ======================================================================= */

namespace {

/* Strings longer than this could make a cell (at most m + n) overflow an int. */
[[maybe_unused]] constexpr size_t EditionDistanceMaxLength = INT_MAX / 2;

/*
 * The bit-parallel kernel. The matrix is computed one column at a time as bit vectors of the
 * differences between vertically adjacent cells (the classic bit-vector edit distance, in blocks
 * of 64 rows, as many blocks as the pattern needs). The pattern rows are X[1..m-1], the text
 * columns Y[1..n-1]; this variant's first row and first column are boundaries whose steps are 0
 * or 1, which is exactly what the bit vectors carry: the first column becomes the initial
 * vertical vectors, and the first row the horizontal step fed into the top of each column. The
 * last row's value is tracked as a running score.
 */
struct EditionDistanceBitScratch {
    // Per byte value present in the pattern, per block: the rows whose pattern byte it is. Row 0
    // is all zeros and stands for every byte the pattern does not hold, so that a pattern of a
    // few distinct bytes keeps a few rows of words, not 256.
    std::vector<uint64_t> peq;
    std::array<size_t, 256> rowOf; // per byte value: the offset of its row in peq
    std::vector<uint64_t> plus, minus;
    std::vector<uint64_t> carryPlus, carryMinus; // the steps leaving each block's last row
    std::string pattern;              // the pattern peq was built for: a scan keeps the same entry
    std::array<int, 256> occurrences; // per byte value: the pattern rows holding it
};

/* Patterns up to this length stay where the caller put them, so that a scan, which keeps one
 * entry there, builds their table once (an answer's entry is never longer); beyond it the shorter
 * string is the pattern, since the table takes a bit per pattern byte and distinct byte value
 * in it. */
constexpr size_t EditionDistanceKeptPattern = KavriScanTextBound + 1;

/* Block steps (columns times blocks) between two looks at a stop request: 2^20 take about a
 * millisecond (1.2 ns a step in the wave). */
constexpr size_t EditionDistanceStepsBetweenStops = size_t{1} << 20;

/* One 64-row block of one column. `carry` is the horizontal step entering the block's top row;
 * the result is the step leaving row `outBit` (the block's last row). */
inline int EditionDistanceBitStep(uint64_t &plus, uint64_t &minus, uint64_t equal, int carry,
                                  unsigned outBit) {
    const uint64_t carryMinus = carry < 0 ? 1 : 0;
    const uint64_t crossVertical = equal | minus;
    equal |= carryMinus;
    const uint64_t crossHorizontal = (((equal & plus) + plus) ^ plus) | equal;
    uint64_t horizontalPlus = minus | ~(crossHorizontal | plus);
    uint64_t horizontalMinus = plus & crossHorizontal;
    const int out = static_cast<int>((horizontalPlus >> outBit) & 1) -
                    static_cast<int>((horizontalMinus >> outBit) & 1);
    horizontalPlus = (horizontalPlus << 1) | (carry > 0 ? 1 : 0);
    horizontalMinus = (horizontalMinus << 1) | carryMinus;
    plus = horizontalMinus | ~(crossVertical | horizontalPlus);
    minus = horizontalPlus & crossVertical;
    return out;
}

/* EditionDistanceBitStep for a block above the last one, the horizontal step as two bits
 * (`carryPlus` for +1, `carryMinus` for -1) in and out: the step leaves from the top bit, and no
 * conversion to a number is made between blocks. */
inline void EditionDistanceBitInnerStep(uint64_t &plus, uint64_t &minus, uint64_t equal,
                                        uint64_t &carryPlus, uint64_t &carryMinus) {
    const uint64_t crossVertical = equal | minus;
    equal |= carryMinus;
    const uint64_t crossHorizontal = (((equal & plus) + plus) ^ plus) | equal;
    const uint64_t horizontalPlus = minus | ~(crossHorizontal | plus);
    const uint64_t horizontalMinus = plus & crossHorizontal;
    const uint64_t shiftedPlus = (horizontalPlus << 1) | carryPlus;
    const uint64_t shiftedMinus = (horizontalMinus << 1) | carryMinus;
    carryPlus = horizontalPlus >> 63;
    carryMinus = horizontalMinus >> 63;
    plus = shiftedMinus | ~(crossVertical | shiftedPlus);
    minus = shiftedPlus & crossVertical;
}

/* The columns of the bit kernel for a pattern of one block (up to 65 bytes, the usual sentence),
 * its two words kept in registers: x the pattern (rows + 1 bytes), y the text (n bytes), `peq`
 * and `rowOf` its table, `plus` its first column, `score` the first column's last cell. */
int EditionDistanceBitOneBlock(const char *x, size_t rows, const char *y, size_t n, int bound,
                               const uint64_t *peq, const size_t *rowOf, uint64_t plus, int score) {
    const unsigned char x0 = static_cast<unsigned char>(x[0]);
    const unsigned lastBit = static_cast<unsigned>(rows - 1);
    uint64_t minus = 0;
    for (size_t from = 1; from < n; from += EditionDistanceStepsBetweenStops) {
        if (from > 1 && KavriStopRequested()) {
            return bound;
        }
        const size_t to = std::min(n, from + EditionDistanceStepsBetweenStops);
        for (size_t j = from; j < to; ++j) {
            const unsigned char c = static_cast<unsigned char>(y[j]);
            score += EditionDistanceBitStep(plus, minus, peq[rowOf[c]], c != x0, lastBit);
            // The last row falls by at most one per column still to come.
            if (score - static_cast<int>(n - 1 - j) >= bound) {
                return score - static_cast<int>(n - 1 - j);
            }
        }
    }
    return score;
}

/* Two blocks side by side in one vector register (SSE2 on x86-64, NEON on ARM, a pair of words
 * elsewhere): the wave below steps two blocks with each instruction. */
using EditionDistanceBlockPair = uint64_t __attribute__((vector_size(16)));

/*
 * The columns of the bit kernel for a pattern of two blocks or more, arguments as above with the
 * vectors `plus` and `minus` of `blocks` words, and `carryPlus` and `carryMinus` of blocks + 1:
 * entry b + 1 holds the step that left block b at its last column, entry 0 the first row's step.
 * Column by column, each block would wait for the step leaving the block above it, a chain of a
 * dozen dependent operations per block. So the blocks go in a wave instead: at time t, block b
 * takes column t - b + 1, whose step from above left block b - 1 at time t - 1. The blocks of one
 * time are independent: they go two to a vector register, from the bottom up so that each reads
 * its step from above before the block above writes the next one. Two near-copies of 150 KB:
 * 0.90 s column by column, 0.94 s in the wave block by block, 0.40 s in the wave two by two.
 */
int EditionDistanceBitWave(const char *x, size_t rows, const char *y, size_t n, int bound,
                           const uint64_t *peq, const size_t *rowOf, size_t blocks, uint64_t *plus,
                           uint64_t *minus, uint64_t *carryPlus, uint64_t *carryMinus, int score) {
    const unsigned char x0 = static_cast<unsigned char>(x[0]);
    const unsigned lastBit = static_cast<unsigned>((rows - 1) % 64);
    const auto last = static_cast<ptrdiff_t>(blocks - 1);
    const auto lastColumn = static_cast<ptrdiff_t>(n - 1);
    const size_t timesBetweenStops = std::max<size_t>(1, EditionDistanceStepsBetweenStops / blocks);
    const auto column = [y](ptrdiff_t t, ptrdiff_t b) {
        return static_cast<unsigned char>(y[t - b + 1]);
    };
    for (ptrdiff_t t = 0, nextStop = 0; t < lastColumn + last; ++t) {
        if (t == nextStop) {
            if (t > 0 && KavriStopRequested()) {
                return bound;
            }
            nextStop += static_cast<ptrdiff_t>(timesBetweenStops);
        }
        if (t >= last) { // the last block, whose step leaves the last row into the score
            const ptrdiff_t j = t - last + 1;
            const int carry =
                static_cast<int>(carryPlus[last]) - static_cast<int>(carryMinus[last]);
            score += EditionDistanceBitStep(plus[last], minus[last],
                                            peq[rowOf[column(t, last)] + last], carry, lastBit);
            if (score - static_cast<int>(lastColumn - j) >= bound) {
                return score - static_cast<int>(lastColumn - j);
            }
        }
        const ptrdiff_t low = std::max<ptrdiff_t>(0, t + 1 - lastColumn); // blocks done are left
        if (low == 0) {
            carryPlus[0] = column(t, 0) != x0;
            carryMinus[0] = 0;
        }
        ptrdiff_t b = std::min(last - 1, t);
        for (; b - 1 >= low; b -= 2) { // blocks b - 1 and b
            EditionDistanceBlockPair pairPlus, pairMinus, inPlus, inMinus;
            memcpy(&pairPlus, plus + b - 1, sizeof pairPlus);
            memcpy(&pairMinus, minus + b - 1, sizeof pairMinus);
            memcpy(&inPlus, carryPlus + b - 1, sizeof inPlus);
            memcpy(&inMinus, carryMinus + b - 1, sizeof inMinus);
            EditionDistanceBlockPair equal = {peq[rowOf[column(t, b - 1)] + b - 1],
                                              peq[rowOf[column(t, b)] + b]};
            const EditionDistanceBlockPair crossVertical = equal | pairMinus;
            equal |= inMinus;
            const EditionDistanceBlockPair crossHorizontal =
                (((equal & pairPlus) + pairPlus) ^ pairPlus) | equal;
            const EditionDistanceBlockPair horizontalPlus =
                pairMinus | ~(crossHorizontal | pairPlus);
            const EditionDistanceBlockPair horizontalMinus = pairPlus & crossHorizontal;
            const EditionDistanceBlockPair outPlus = horizontalPlus >> 63;
            const EditionDistanceBlockPair outMinus = horizontalMinus >> 63;
            const EditionDistanceBlockPair shiftedPlus = (horizontalPlus << 1) | inPlus;
            const EditionDistanceBlockPair shiftedMinus = (horizontalMinus << 1) | inMinus;
            pairPlus = shiftedMinus | ~(crossVertical | shiftedPlus);
            pairMinus = shiftedPlus & crossVertical;
            memcpy(plus + b - 1, &pairPlus, sizeof pairPlus);
            memcpy(minus + b - 1, &pairMinus, sizeof pairMinus);
            memcpy(carryPlus + b, &outPlus, sizeof outPlus);
            memcpy(carryMinus + b, &outMinus, sizeof outMinus);
        }
        if (b == low) { // one block left over
            uint64_t inPlus = carryPlus[b];
            uint64_t inMinus = carryMinus[b];
            EditionDistanceBitInnerStep(plus[b], minus[b], peq[rowOf[column(t, b)] + b], inPlus,
                                        inMinus);
            carryPlus[b + 1] = inPlus;
            carryMinus[b + 1] = inMinus;
        }
    }
    return score;
}

/* The distance of pattern x (m >= 2 bytes) and text y (n >= 2 bytes) when below `bound`;
 * otherwise, possibly early, some value not below it. */
int EditionDistanceBitKernel(const char *x, size_t m, const char *y, size_t n, int bound) {
    static thread_local EditionDistanceBitScratch scratch;
    const size_t rows = m - 1;
    const size_t blocks = (rows + 63) / 64;
    if (scratch.pattern.size() != m || memcmp(scratch.pattern.data(), x, m) != 0) {
        scratch.pattern.assign(x, m);
        scratch.occurrences.fill(0);
        for (size_t i = 0; i < rows; ++i) {
            scratch.occurrences[static_cast<unsigned char>(x[i + 1])]++;
        }
        size_t used = 1; // row 0: the bytes the pattern rows do not hold
        for (size_t value = 0; value < 256; ++value) {
            scratch.rowOf[value] = scratch.occurrences[value] != 0 ? blocks * used++ : 0;
        }
        scratch.peq.assign(used * blocks, 0);
        for (size_t i = 0; i < rows; ++i) {
            scratch.peq[scratch.rowOf[static_cast<unsigned char>(x[i + 1])] + i / 64] |=
                uint64_t{1} << (i % 64);
        }
    }
    const uint64_t *peq = scratch.peq.data();
    const size_t *rowOf = scratch.rowOf.data();
    // The first column steps up by one on every row whose byte is not y0: the complement of
    // y0's row set, a word at a time, and D[m-1][0] from the count of y0 in the pattern rows
    // (a byte-by-byte walk down the column took a tenth of a scan of 20- to 70-byte sentences).
    const unsigned char y0 = static_cast<unsigned char>(y[0]);
    const int score = (x[0] != y[0]) + static_cast<int>(rows) - scratch.occurrences[y0];
    // The last row falls by at most one per column to come: a long entry against a short key is
    // settled here, before a word of the vectors is touched.
    if (score - static_cast<int>(n - 1) >= bound) {
        return score - static_cast<int>(n - 1);
    }
    const uint64_t *equalFirst = peq + rowOf[y0];
    if (blocks == 1) {
        const uint64_t mask = rows == 64 ? ~uint64_t{0} : (uint64_t{1} << rows) - 1;
        return EditionDistanceBitOneBlock(x, rows, y, n, bound, peq, rowOf, ~equalFirst[0] & mask,
                                          score);
    }
    if (scratch.plus.size() < blocks) {
        scratch.plus.resize(blocks);
        scratch.minus.resize(blocks);
        scratch.carryPlus.resize(blocks + 1);
        scratch.carryMinus.resize(blocks + 1);
    }
    uint64_t *plus = scratch.plus.data();
    for (size_t b = 0; b < blocks; ++b) {
        const size_t used = b + 1 < blocks ? 64 : rows - 64 * b;
        const uint64_t mask = used == 64 ? ~uint64_t{0} : (uint64_t{1} << used) - 1;
        plus[b] = ~equalFirst[b] & mask;
    }
    std::fill_n(scratch.minus.data(), blocks, 0);
    std::fill_n(scratch.carryPlus.data(), blocks + 1, 0);
    std::fill_n(scratch.carryMinus.data(), blocks + 1, 0);
    return EditionDistanceBitWave(x, rows, y, n, bound, peq, rowOf, blocks, plus,
                                  scratch.minus.data(), scratch.carryPlus.data(),
                                  scratch.carryMinus.data(), score);
}

/* The plain distance of two non-empty strings, with the early stop at `bound`. */
int EditionDistanceFast(const char *X, size_t m, const char *Y, size_t n, int bound) {
    if (m == 1 || n == 1) { // a single row or column: the mismatches against its one byte
        const char *line = m == 1 ? Y : X;
        const char only = m == 1 ? X[0] : Y[0];
        int distance = 0;
        for (size_t k = 0, length = m == 1 ? n : m; k < length; ++k) {
            distance += line[k] != only;
        }
        return distance;
    }
    // Y is the pattern first: the scan of an answer keeps the entry in that place, so its table
    // is built once per answer. The matrix is symmetric, so either string can be the pattern.
    if (n <= EditionDistanceKeptPattern || n <= m) {
        return EditionDistanceBitKernel(Y, n, X, m, bound);
    }
    return EditionDistanceBitKernel(X, m, Y, n, bound);
}

/* The traced computation: the whole matrix, every Cost call and every trace in their order. */
int EditionDistanceTraced(const char *X, size_t m, const char *Y, size_t n) {
    std::vector<int> D(m * n, 0);
    auto cell = [&D, n](size_t i, size_t j) -> int & { return D[i * n + j]; };

    cell(0, 0) = Cost(X[0], Y[0]);
    for (size_t j = 1; j < n; ++j) {
        cell(0, j) = Cost(X[0], Y[j]) + cell(0, j - 1);
    }
    for (size_t i = 1; i < m; ++i) {
        cell(i, 0) = Cost(X[i], Y[0]) + cell(i - 1, 0);
    }
    for (size_t j = 1; j < n; ++j) {
        for (size_t i = 1; i < m; ++i) {
            const int v1 = Cost(X[i], Y[j]) + cell(i - 1, j - 1);
            const int v2 = Cost(X[i], 0) + cell(i - 1, j);
            const int v3 = Cost(0, Y[j]) + cell(i, j - 1);
            if (DEBUG) {
                fprintf(stderr, "D[%d,%d]: v1=%d, v2=%d, v3=%d ", static_cast<int>(i),
                        static_cast<int>(j), v1, v2, v3);
            }
            cell(i, j) = min3(v1, v2, v3);
            if (DEBUG) {
                fprintf(stderr, "--> %d\n", cell(i, j));
            }
        }
    }
    const int result = cell(m - 1, n - 1);
    if (DEBUG) {
        for (size_t i = 0; i < m; ++i) {
            for (size_t j = 0; j < n; ++j) {
                fprintf(stderr, "D[%d][%d]=%d ", static_cast<int>(i), static_cast<int>(j),
                        cell(i, j));
            }
            fprintf(stderr, "\n");
        }
    }
    return result;
}

/* The distance of X (m bytes) and Y (n bytes) when below `bound`; otherwise, possibly early, some
 * value not below it (INT_MAX: no early stop). After a stop request, possibly `bound` whatever
 * the distance. */
int EditionDistanceBounded(const char *X, size_t m, const char *Y, size_t n, int bound) {
    assert(m <= EditionDistanceMaxLength && n <= EditionDistanceMaxLength);
    // An empty side has no matrix: the distance is the other side's length (0 for two empties).
    if (m == 0 || n == 0) {
        return static_cast<int>(m + n);
    }
    if (DEBUG || DEBUG_COST) {
        return EditionDistanceTraced(X, m, Y, n);
    }
    return EditionDistanceFast(X, m, Y, n, bound);
}

} // namespace

/* ==== Operations ============================================================================ */

int Cost(char a, char b) {
    if (DEBUG_COST) {
        fprintf(stderr, "Cost(%c,%c)", a, b);
    }
    const int cost = (a == b) ? 0 : 1;
    if (DEBUG_COST) {
        fprintf(stderr, cost == 0 ? "=0\n" : "=1\n");
    }
    return cost;
}

int EditionDistance(const char *X, const char *Y) {
    assert(X != nullptr && Y != nullptr);
    return EditionDistanceBounded(X, strlen(X), Y, strlen(Y), INT_MAX);
}

int StringsAreSimilar(const char *str1, const char *str2) {
    assert(str1 != nullptr && str2 != nullptr);
    return StringsAreSimilarSized(str1, strlen(str1), str2, strlen(str2));
}

int StringsAreSimilarSized(const char *str1, size_t length1, const char *str2, size_t length2) {
    assert(str1 != nullptr && str2 != nullptr);
    const int maxEd = max2(static_cast<int>(length1), static_cast<int>(length2));
    const int limit = maxEd / 2;
    // Only a distance of 0 or one below `limit` needs its exact value; anything else answers 0.
    const int ed = EditionDistanceBounded(str1, length1, str2, length2, max2(limit, 1));
    if (ed == 0) {
        return -1;
    }
    if (ed < limit) {
        return ed;
    }
    return 0;
}
