// Fuzz target: the edit distance's bit kernels against the matrix of the variant, on any pair of
// byte strings. The first two bytes give the first string's share of the rest; each string is
// repeated to make lengths across many 64-row blocks, so that the wave and its left-over block
// are reached. A mismatch aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EditionDistance.h"

namespace {

/* The distance straight from the matrix: the first row and column count the mismatches against
 * the other string's first byte, the rest is the usual recurrence. */
int FuzzMatrixDistance(const std::string &x, const std::string &y) {
    const size_t m = x.size(), n = y.size();
    if (m == 0 || n == 0)
        return static_cast<int>(m + n);
    std::vector<int> above(n), row(n);
    for (size_t i = 0; i < m; i++) {
        for (size_t j = 0; j < n; j++) {
            const int cost = x[i] != y[j];
            if (i == 0)
                row[j] = cost + (j > 0 ? row[j - 1] : 0);
            else if (j == 0)
                row[j] = cost + above[0];
            else
                row[j] = std::min({above[j - 1] + cost, above[j] + 1, row[j - 1] + 1});
        }
        std::swap(above, row);
    }
    return above[n - 1];
}

/* Non-NUL bytes of `data`, repeated `times` times. */
std::string FuzzText(const uint8_t *data, size_t size, size_t times) {
    std::string text;
    for (size_t k = 0; k < times; k++)
        for (size_t i = 0; i < size; i++)
            text += static_cast<char>(data[i] == 0 ? 'a' : data[i]);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 4096)
        return 0;
    const size_t share = (static_cast<size_t>(data[0]) * (size - 2)) / 255;
    const size_t times = 1 + data[1] % 8;
    const std::string x = FuzzText(data + 2, share, times);
    const std::string y = FuzzText(data + 2 + share, size - 2 - share, 1 + data[1] / 32);
    if (x.size() * y.size() > 4000000) // the reference matrix stays a few milliseconds
        return 0;
    const int distance = FuzzMatrixDistance(x, y);
    const int limit = static_cast<int>(std::max(x.size(), y.size())) / 2;
    const int similar = distance == 0 ? -1 : (distance < limit ? distance : 0);
    if (EditionDistance(x.c_str(), y.c_str()) != distance ||
        EditionDistance(y.c_str(), x.c_str()) != distance ||
        StringsAreSimilar(x.c_str(), y.c_str()) != similar ||
        StringsAreSimilar(y.c_str(), x.c_str()) != similar) {
        fprintf(stderr, "distance of %zu and %zu bytes: the kernel differs from the matrix (%d)\n",
                x.size(), y.size(), distance);
        abort();
    }
    return 0;
}
