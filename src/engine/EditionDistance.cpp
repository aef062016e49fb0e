/*
 * EditionDistance.cpp: edit distance (variant without the empty-prefix row and column) and the
 * similarity test used by reply choice.
 *
 * Two paths compute the same numbers. With a trace switch on, the whole matrix is built in the
 * documented order so that every Cost call and every cell can be traced. With both switches off,
 * the distance comes from bit vectors (64 rows of a column per machine word, the pattern's table
 * kept between calls, since a scan compares one entry with every sentence), or, for pairs of
 * very long strings, from one row of the matrix kept in a reused scratch block; both may stop as
 * soon as the distance cannot fall below a bound.
 */
#include "EditionDistance.h"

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

int DEBUG = 0;
int DEBUG_COST = 0;

/* ==== Private helpers ======================================================================= */

namespace {

/* Strings longer than this could make a cell (at most m + n) overflow an int. */
[[maybe_unused]] constexpr size_t EditionDistanceMaxLength = INT_MAX / 2;

/*
 * A lower bound of the result from row i of the matrix (`rowsLeft` rows below it). Every path
 * to the last cell leaves row i through one of its cells. From a cell (i, j) with j > 0 the rest
 * of the path only meets cells of the ordinary recurrence, which cost at least one per step off
 * the diagonal, so at least the difference between the rows and the columns still to go. From
 * (i, 0) the path may run down the first column for nothing, so that cell counts by itself.
 */
int EditionDistanceRowBound(const int *row, int lastColumn, int rowsLeft) {
    int rowBound = row[0];
    for (int j = 1; j <= lastColumn; ++j) {
        rowBound = min2(rowBound, row[j] + std::abs(rowsLeft - (lastColumn - j)));
    }
    return rowBound;
}

/* Rows computed between two bound checks. Scanning one entry against 10,000 keys of 10 to 60
 * bytes (EditionDistance_bench): 26 ms without early stop, 28 ms checking every row, 19 ms
 * checking every 4th (2 to 8 all within 10% of that). */
constexpr int EditionDistanceCheckEvery = 4;

/*
 * The plain kernel. Returns the distance of x (m bytes) and y (n bytes), both non-empty, when it
 * is below `bound`; otherwise, possibly before the last row, some value not below `bound`.
 * One row of the matrix is kept, in a scratch block reused across calls.
 */
int EditionDistanceKernel(const char *x, size_t m, const char *y, size_t n, int bound) {
    if (n > m) { // the matrix is symmetric under exchange; keep the shorter string in the row
        std::swap(x, y);
        std::swap(m, n);
    }
    static thread_local std::vector<int> scratch;
    if (scratch.size() < n) {
        scratch.resize(n);
    }
    int *row = scratch.data();
    const int lastColumn = static_cast<int>(n - 1);
    const int lastRow = static_cast<int>(m - 1);

    const char x0 = x[0];
    int running = 0;
    for (int j = 0; j <= lastColumn; ++j) {
        running += (x0 != y[j]);
        row[j] = running;
    }
    const char y0 = y[0];
    for (int i = 1; i <= lastRow; ++i) {
        const char xi = x[i];
        int diagonal = row[0]; // D[i-1][j-1] for the next cell
        row[0] += (xi != y0);
        int left = row[0];
        for (int j = 1; j <= lastColumn; ++j) {
            const int up = row[j];
            int cell = diagonal + (xi != y[j]);
            if (up + 1 < cell) {
                cell = up + 1;
            }
            if (left + 1 < cell) {
                cell = left + 1;
            }
            diagonal = up;
            row[j] = cell;
            left = cell;
        }
        if (bound != INT_MAX && i % EditionDistanceCheckEvery == 0 && i < lastRow) {
            const int rowBound = EditionDistanceRowBound(row, lastColumn, lastRow - i);
            if (rowBound >= bound) {
                return rowBound;
            }
        }
    }
    return row[lastColumn];
}

/*
 * The bit-parallel kernel, for the similarity scan of every answer. The matrix is computed one
 * column at a time as bit vectors of the differences between vertically adjacent cells (the
 * classic bit-vector edit distance, in blocks of 64 rows). The pattern rows are X[1..m-1], the
 * text columns Y[1..n-1]; this variant's first row and first column are boundaries whose steps
 * are 0 or 1, which is exactly what the bit vectors carry: the first column becomes the initial
 * vertical vectors, and the first row the horizontal step fed into the top of each column. The
 * last row's value is tracked as a running score. Same results as EditionDistanceKernel.
 */
struct EditionDistanceBitScratch {
    std::vector<uint64_t> peq; // per byte value, per block: the rows whose pattern byte it is
    std::vector<uint64_t> plus, minus;
    std::string pattern;              // the pattern peq was built for: a scan keeps the same entry
    std::array<int, 256> occurrences; // per byte value: the pattern rows holding it
};

/* Patterns up to this length use the bit vectors (a 256 x blocks table: 128 KiB at the limit);
 * longer pairs go to the row kernel. */
constexpr size_t EditionDistanceBitMaxPattern = 64 * 64;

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

/* The columns of the bit kernel: x the pattern (rows + 1 bytes), y the text (n bytes), `peq` its
 * table, `plus` and `minus` the vertical vectors, cleared, of `blocks` words; `Blocks` is 1 when
 * the count is known to be one, so that the compiler keeps the two words in registers (a
 * 100 x 100,000 scan of 20- to 70-byte sentences runs 15% faster than through the vectors). */
template <size_t Blocks>
int EditionDistanceBitColumns(const char *x, size_t rows, const char *y, size_t n, int bound,
                              const uint64_t *peq, const int *occurrences, size_t blocks,
                              uint64_t *plus, uint64_t *minus) {
    if constexpr (Blocks != 0) {
        blocks = Blocks;
    }
    const unsigned char x0 = static_cast<unsigned char>(x[0]);
    const unsigned char y0 = static_cast<unsigned char>(y[0]);
    const unsigned lastBit = static_cast<unsigned>((rows - 1) % 64);
    // The first column steps up by one on every row whose byte is not y0: the complement of
    // y0's row set, a word at a time, and D[m-1][0] from the count of y0 in the pattern rows
    // (a byte-by-byte walk down the column took a tenth of a scan of 20- to 70-byte sentences).
    int score = (x0 != y0) + static_cast<int>(rows) - occurrences[y0];
    const uint64_t *equalFirst = peq + static_cast<size_t>(y0) * blocks;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t used = b + 1 < blocks ? 64 : rows - 64 * b;
        const uint64_t mask = used == 64 ? ~uint64_t{0} : (uint64_t{1} << used) - 1;
        plus[b] = ~equalFirst[b] & mask;
    }
    for (size_t j = 1; j < n; ++j) {
        const unsigned char c = static_cast<unsigned char>(y[j]);
        const uint64_t *equal = peq + static_cast<size_t>(c) * blocks;
        int carry = c != x0; // the first row's step
        for (size_t b = 0; b + 1 < blocks; ++b) {
            carry = EditionDistanceBitStep(plus[b], minus[b], equal[b], carry, 63);
        }
        score += EditionDistanceBitStep(plus[blocks - 1], minus[blocks - 1], equal[blocks - 1],
                                        carry, lastBit);
        // The last row falls by at most one per column still to come.
        if (score - static_cast<int>(n - 1 - j) >= bound) {
            return score - static_cast<int>(n - 1 - j);
        }
    }
    return score;
}

/* The distance of pattern x (m bytes, 2 <= m, m - 1 <= EditionDistanceBitMaxPattern) and text y
 * (n >= 2 bytes) when below `bound`; otherwise, possibly early, some value not below it. */
int EditionDistanceBitKernel(const char *x, size_t m, const char *y, size_t n, int bound) {
    static thread_local EditionDistanceBitScratch scratch;
    const size_t rows = m - 1;
    const size_t blocks = (rows + 63) / 64;
    if (scratch.pattern.size() != m || memcmp(scratch.pattern.data(), x, m) != 0) {
        scratch.pattern.assign(x, m);
        scratch.peq.assign(256 * blocks, 0);
        scratch.occurrences.fill(0);
        for (size_t i = 0; i < rows; ++i) {
            scratch.occurrences[static_cast<unsigned char>(x[i + 1])]++;
            scratch.peq[static_cast<unsigned char>(x[i + 1]) * blocks + i / 64] |= uint64_t{1}
                                                                                   << (i % 64);
        }
    }
    const uint64_t *peq = scratch.peq.data();
    const int *occurrences = scratch.occurrences.data();
    if (blocks == 1) { // patterns up to 65 bytes, the usual sentence
        uint64_t plus[1] = {0};
        uint64_t minus[1] = {0};
        return EditionDistanceBitColumns<1>(x, rows, y, n, bound, peq, occurrences, 1, plus, minus);
    }
    scratch.plus.assign(blocks, 0);
    scratch.minus.assign(blocks, 0);
    return EditionDistanceBitColumns<0>(x, rows, y, n, bound, peq, occurrences, blocks,
                                        scratch.plus.data(), scratch.minus.data());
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
    if (n - 1 <= EditionDistanceBitMaxPattern) {
        return EditionDistanceBitKernel(Y, n, X, m, bound);
    }
    if (m - 1 <= EditionDistanceBitMaxPattern) {
        return EditionDistanceBitKernel(X, m, Y, n, bound);
    }
    return EditionDistanceKernel(X, m, Y, n, bound);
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

/* The distance of X (m bytes) and Y (n bytes) with an optional early stop at `bound` (see
 * EditionDistanceKernel). */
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
