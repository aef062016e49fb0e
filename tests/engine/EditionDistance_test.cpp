// Edit distance variant and similarity test.
#include "EditionDistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct DistanceCase {
    const char *x;
    const char *y;
    int distance;
    int similar;
};

// Distances of the variant: a leading run of the other string's first character is free.
constexpr DistanceCase EditionDistanceCases[] = {
    {"hello", "hallo", 1, 1},
    {"Hello", "hello", 1, 1},
    {"abc", "abd", 1, 0},
    {"kitten", "sitting", 3, 0},
    {"Good morning", "Good evening", 3, 3},
    {"a", "aaa", 0, -1},
    {"aab", "ab", 0, -1},
    {"same text", "same text", 0, -1},
    {"x", "y", 1, 0},
    {"abcd", "abce", 1, 1},
    {"abcde", "abxde", 1, 1},
    {"abcdef", "ghijkl", 6, 0},
    {"abcd", "abxy", 2, 0},
    {"", "", 0, -1},
    {"", "a", 1, 0},
    {"abcdefgh", "", 8, 0},
    {"", "abcdefgh", 8, 0},
};

class EditionDistanceTable : public testing::TestWithParam<DistanceCase> {};

TEST_P(EditionDistanceTable, DistanceAndSimilarity) {
    const DistanceCase &c = GetParam();
    EXPECT_EQ(EditionDistance(c.x, c.y), c.distance) << c.x << " / " << c.y;
    EXPECT_EQ(EditionDistance(c.y, c.x), c.distance) << "symmetry " << c.x << " / " << c.y;
    EXPECT_EQ(StringsAreSimilar(c.x, c.y), c.similar) << c.x << " / " << c.y;
    EXPECT_EQ(StringsAreSimilar(c.y, c.x), c.similar) << c.y << " / " << c.x;
}

INSTANTIATE_TEST_SUITE_P(Cases, EditionDistanceTable, testing::ValuesIn(EditionDistanceCases));

// The plain kernel (with its early stop) and the traced matrix must agree everywhere.
TEST(EditionDistance, PlainAndTracedPathsAgree) {
    const char *words[] = {"",         "a",         "aa",        "ab",       "ba",
                           "abc",      "cab",       "hello",     "yellow",   "hallo there",
                           "aaaaab",   "baaaaa",    "Good day!", "good day", "mississippi",
                           "missouri", "x y z w v", "abcdefghij"};
    for (const char *x : words) {
        for (const char *y : words) {
            const int plainDistance = EditionDistance(x, y);
            const int plainSimilar = StringsAreSimilar(x, y);
            DEBUG_COST = 1;
            testing::internal::CaptureStderr();
            const int tracedDistance = EditionDistance(x, y);
            const int tracedSimilar = StringsAreSimilar(x, y);
            testing::internal::GetCapturedStderr();
            DEBUG_COST = 0;
            EXPECT_EQ(plainDistance, tracedDistance) << x << " / " << y;
            EXPECT_EQ(plainSimilar, tracedSimilar) << x << " / " << y;
        }
    }
}

// The early stop of the similarity test never changes its answer: random pairs over a small
// alphabet, where free leading runs and near misses are frequent.
TEST(EditionDistance, EarlyStopKeepsTheResult) {
    unsigned state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    auto randomText = [&next] {
        std::string text(next() % 14, ' ');
        for (char &c : text) {
            c = "aab "[next() % 4];
        }
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string x = randomText();
        const std::string y = randomText();
        const int distance = EditionDistance(x.c_str(), y.c_str());
        const int limit = static_cast<int>(std::max(x.size(), y.size())) / 2;
        const int expected = distance == 0 ? -1 : (distance < limit ? distance : 0);
        ASSERT_EQ(StringsAreSimilar(x.c_str(), y.c_str()), expected) << x << " / " << y;
        if (round % 10 == 0) {
            DEBUG_COST = 1;
            testing::internal::CaptureStderr();
            const int traced = EditionDistance(x.c_str(), y.c_str());
            testing::internal::GetCapturedStderr();
            DEBUG_COST = 0;
            ASSERT_EQ(traced, distance) << x << " / " << y;
        }
    }
}

// The fast kernels (bit vectors over one or many 64-row blocks, the row kernel for pairs of very
// long strings) against a direct computation of the matrix, with and without the early stop.
TEST(EditionDistance, FastKernelsMatchTheMatrix) {
    auto matrixDistance = [](const std::string &x, const std::string &y) {
        const size_t m = x.size(), n = y.size();
        std::vector<int> d(m * n);
        for (size_t i = 0; i < m; ++i) {
            for (size_t j = 0; j < n; ++j) {
                const int cost = x[i] != y[j];
                if (i == 0 || j == 0) {
                    d[i * n + j] = cost + (i > 0 ? d[(i - 1) * n] : j > 0 ? d[j - 1] : 0);
                } else {
                    d[i * n + j] = std::min({d[(i - 1) * n + j - 1] + cost, d[(i - 1) * n + j] + 1,
                                             d[i * n + j - 1] + 1});
                }
            }
        }
        return d[m * n - 1];
    };
    unsigned state = 777;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    const size_t lengths[] = {1, 2, 3, 63, 64, 65, 66, 129, 200, 4097, 4200};
    for (int round = 0; round < 400; ++round) {
        const size_t alphabet = 1 + next() % 4;
        auto text = [&](size_t length) {
            std::string t(length, 'a');
            for (char &c : t) {
                c = static_cast<char>('a' + next() % alphabet);
            }
            return t;
        };
        const bool huge = round % 200 == 0;
        const size_t m = huge ? lengths[9 + next() % 2] : lengths[next() % 9] + next() % 3;
        const size_t n = huge ? lengths[9 + next() % 2] : lengths[next() % 9] + next() % 3;
        const std::string x = text(m), y = text(n);
        const int distance = matrixDistance(x, y);
        ASSERT_EQ(EditionDistance(x.c_str(), y.c_str()), distance) << m << " x " << n;
        const int limit = static_cast<int>(std::max(m, n)) / 2;
        const int expected = distance == 0 ? -1 : (distance < limit ? distance : 0);
        ASSERT_EQ(StringsAreSimilar(x.c_str(), y.c_str()), expected) << m << " x " << n;
    }
}

TEST(EditionDistance, LongStringsReuseScratch) {
    const std::string longA(3000, 'a');
    std::string longB = longA;
    longB[1500] = 'b';
    EXPECT_EQ(EditionDistance(longA.c_str(), longB.c_str()), 1);
    EXPECT_EQ(StringsAreSimilar(longA.c_str(), longB.c_str()), 1);
    EXPECT_EQ(EditionDistance("ab", "ac"), 1);
}

TEST(EditionDistance, CostAndSmallHelpers) {
    EXPECT_EQ(Cost('a', 'a'), 0);
    EXPECT_EQ(Cost('a', 'b'), 1);
    EXPECT_EQ(Cost('a', 0), 1);
    EXPECT_EQ(Cost(0, 'a'), 1);
    EXPECT_EQ(max2(3, -4), 3);
    EXPECT_EQ(min2(3, -4), -4);
    EXPECT_EQ(min3(5, 2, 7), 2);
}

TEST(EditionDistance, CostTrace) {
    DEBUG_COST = 1;
    testing::internal::CaptureStderr();
    Cost('a', 'b');
    Cost('c', 'c');
    const std::string trace = testing::internal::GetCapturedStderr();
    DEBUG_COST = 0;
    EXPECT_EQ(trace, "Cost(a,b)=1\nCost(c,c)=0\n");
}

TEST(EditionDistance, MatrixTraceOfTwoByTwo) {
    DEBUG = 1;
    testing::internal::CaptureStderr();
    const int distance = EditionDistance("ab", "ac");
    const std::string trace = testing::internal::GetCapturedStderr();
    DEBUG = 0;
    EXPECT_EQ(distance, 1);
    EXPECT_EQ(trace, "D[1,1]: v1=1, v2=2, v3=2 --> 1\n"
                     "D[0][0]=0 D[0][1]=1 \n"
                     "D[1][0]=1 D[1][1]=1 \n");
}

TEST(EditionDistance, NoTraceWhenSwitchesOff) {
    testing::internal::CaptureStderr();
    EditionDistance("hello", "world");
    StringsAreSimilar("hello", "world");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
