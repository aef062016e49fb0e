// Edit distance variant and similarity test.
#include "EditionDistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "kavri.h"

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

/* The distance straight from the matrix of the variant: the reference the kernels must match. */
int MatrixDistance(const std::string &x, const std::string &y) {
    const size_t m = x.size(), n = y.size();
    std::vector<int> d(m * n);
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const int cost = x[i] != y[j];
            if (i == 0 || j == 0) {
                d[i * n + j] = cost + (i > 0 ? d[(i - 1) * n] : j > 0 ? d[j - 1] : 0);
            } else {
                d[i * n + j] = std::min(
                    {d[(i - 1) * n + j - 1] + cost, d[(i - 1) * n + j] + 1, d[i * n + j - 1] + 1});
            }
        }
    }
    return d[m * n - 1];
}

/* Random texts for the kernels: over 1 to 4 letters, where free leading runs and near misses
 * are frequent, or near-copies of one another. */
class KernelTexts {
  public:
    explicit KernelTexts(unsigned seed) : state_(seed) {}
    unsigned Next() {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) & 0x7fff;
    }
    std::string Text(size_t length, size_t alphabet) {
        std::string text(length, 'a');
        for (char &c : text) {
            c = static_cast<char>('a' + Next() % alphabet);
        }
        return text;
    }
    /* `text` with about one edit (change, drop or insertion) per `every` bytes. */
    std::string NearCopy(const std::string &text, unsigned every) {
        std::string copy;
        for (const char c : text) {
            const unsigned roll = Next() % (3 * every);
            if (roll == 0) {
                copy += static_cast<char>(c ^ 1);
            } else if (roll != 1) {
                copy += c;
            }
            if (roll == 2) {
                copy += 'z';
            }
        }
        return copy.empty() ? text : copy;
    }

  private:
    unsigned state_;
};

void ExpectKernelMatchesMatrix(const std::string &x, const std::string &y) {
    const int distance = MatrixDistance(x, y);
    ASSERT_EQ(EditionDistance(x.c_str(), y.c_str()), distance) << x.size() << " x " << y.size();
    ASSERT_EQ(EditionDistance(y.c_str(), x.c_str()), distance) << y.size() << " x " << x.size();
    const int limit = static_cast<int>(std::max(x.size(), y.size())) / 2;
    const int expected = distance == 0 ? -1 : (distance < limit ? distance : 0);
    ASSERT_EQ(StringsAreSimilar(x.c_str(), y.c_str()), expected) << x.size() << " x " << y.size();
    ASSERT_EQ(StringsAreSimilar(y.c_str(), x.c_str()), expected) << y.size() << " x " << x.size();
}

// The bit kernels (one block in registers, many blocks in a wave two at a time, an odd block
// left over) against the matrix, with and without the early stop: lengths on both sides of every
// word boundary up to a few blocks, and pairs of many blocks where the pattern is either side.
TEST(EditionDistance, FastKernelsMatchTheMatrix) {
    KernelTexts texts(777);
    const size_t lengths[] = {1,   2,   3,   63,  64,  65,  66,  127, 128,
                              129, 130, 192, 193, 194, 200, 257, 320, 321};
    for (int round = 0; round < 1500; ++round) {
        const size_t alphabet = 1 + texts.Next() % 4;
        const size_t m = lengths[texts.Next() % std::size(lengths)] + texts.Next() % 2;
        const size_t n = lengths[texts.Next() % std::size(lengths)] + texts.Next() % 2;
        const std::string x = texts.Text(m, alphabet);
        ExpectKernelMatchesMatrix(x,
                                  round % 3 == 0 ? texts.NearCopy(x, 20) : texts.Text(n, alphabet));
    }
    for (const size_t length : {4095, 4096, 4097, 4098, 6401}) {
        const std::string x = texts.Text(length, 4);
        ExpectKernelMatchesMatrix(x, texts.NearCopy(x, 50));
        ExpectKernelMatchesMatrix(x, texts.Text(length + texts.Next() % 200, 3));
        ExpectKernelMatchesMatrix(x, texts.Text(1 + texts.Next() % 300, 2));
    }
}

// Beyond 64 KiB the shorter string becomes the pattern, whichever side it is on.
TEST(EditionDistance, ALongTextAgainstAShortOneMatchesTheMatrix) {
    KernelTexts texts(4242);
    const std::string longText = texts.Text(70000, 3);
    for (const size_t length : {2, 64, 65, 200}) {
        ExpectKernelMatchesMatrix(longText, texts.Text(length, 3));
        ExpectKernelMatchesMatrix(longText.substr(0, 66000) + "bb", std::string(length, 'a'));
    }
}

// A stop request ends a long distance early with a value that is not the distance (it is then
// meaningless); a short pair ends within the first run of columns, before any look at the
// request, and keeps its exact result. Withdrawn, the request changes nothing.
TEST(EditionDistance, AStopRequestEndsALongComputation) {
    KernelTexts texts(99);
    const std::string text = texts.Text(200000, 4);
    const std::string copy = texts.NearCopy(text, 5000);
    KavriRequestStop();
    EXPECT_EQ(EditionDistance(text.c_str(), copy.c_str()), INT_MAX);
    EXPECT_EQ(StringsAreSimilar(text.c_str(), copy.c_str()), 0);
    EXPECT_EQ(EditionDistance("hello", "hallo"), 1);
    EXPECT_EQ(StringsAreSimilar("Good morning", "Good evening"), 3);
    KavriClearStop();
    EXPECT_FALSE(KavriStopRequested());
    const std::string shortText = text.substr(0, 3000);
    const std::string shortCopy = texts.NearCopy(shortText, 300);
    EXPECT_EQ(EditionDistance(shortText.c_str(), shortCopy.c_str()),
              MatrixDistance(shortText, shortCopy));
}

// The request from another thread (as a signal handler would make it) ends a computation that
// would take minutes: a liveness check, the test ends as soon as the call returns.
TEST(EditionDistance, AStopRequestFromAnotherThreadIsSeen) {
    const std::string text(2000000, 'a');
    std::string copy = text;
    copy[1000000] = 'b';
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        KavriRequestStop();
    });
    EXPECT_EQ(StringsAreSimilar(("b" + text).c_str(), ("c" + copy).c_str()), 0);
    stopper.join();
    KavriClearStop();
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
