/*
 * Tests of the answer's similarity scan over threads: the marks of every split are the
 * similarity test's own answers, and an answer's list and traces are the same on one thread and
 * on many. Built also with the thread sanitizer (make test-tsan).
 */
#include "kavri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "EditionDistance.h"
#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

/* Keys of 20 to 40 bytes over a small alphabet, so that many pairs are similar. */
std::vector<std::string> ScanKeys(int count, unsigned seed) {
    std::vector<std::string> keys;
    unsigned state = seed;
    for (int i = 0; i < count; ++i) {
        std::string key;
        state = state * 1103515245u + 12345u;
        const int length = 20 + static_cast<int>((state >> 16) % 21);
        for (int k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            key += static_cast<char>('a' + (state >> 16) % 4);
        }
        keys.push_back(key + std::to_string(i)); // distinct
    }
    return keys;
}

/* Sets KAVRI_THREADS for the lifetime of the object (unset for null). */
class ThreadsSetting {
  public:
    explicit ThreadsSetting(const char *value) {
        if (const char *old = getenv("KAVRI_THREADS")) {
            saved_ = old;
            had_ = true;
        }
        if (value != nullptr) {
            setenv("KAVRI_THREADS", value, 1);
        } else {
            unsetenv("KAVRI_THREADS");
        }
    }
    ~ThreadsSetting() {
        if (had_) {
            setenv("KAVRI_THREADS", saved_.c_str(), 1);
        } else {
            unsetenv("KAVRI_THREADS");
        }
    }

  private:
    std::string saved_;
    bool had_ = false;
};

TEST(KavriScan, MarksAreTheSimilarityTestOnEverySplit) {
    std::vector<std::string> keys = ScanKeys(3001, 7);
    StrSearchTable *table = StrSearchTableCreate(16, 16);
    for (std::string &key : keys) {
        StrSearchAdd(table, key.data(), nullptr);
    }
    StrSearchSortTable(table);
    const std::string entry = "abcdabcdabcdabcdabcdab";
    std::vector<unsigned char> expected;
    for (int i = 0; i < table->numberOfElements; ++i) {
        expected.push_back(StringsAreSimilar(table->table[i].key, entry.c_str()) > 0);
    }
    ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 10);
    for (int threads : {2, 3, 7, 8, 64}) {
        std::vector<unsigned char> marks;
        ASSERT_TRUE(KavriScanMarks(table, entry.c_str(), threads, marks)) << threads;
        EXPECT_EQ(marks, expected) << threads;
    }
    std::vector<unsigned char> unused;
    EXPECT_FALSE(KavriScanMarks(table, entry.c_str(), 1, unused));
    StrSearchTableFree(table);
}

TEST(KavriScan, ThreadCountFollowsSizeCapAndTraceSwitches) {
    ThreadsSetting unset(nullptr);
    EXPECT_EQ(KavriScanThreads(0), 1);
    EXPECT_EQ(KavriScanThreads(500), 1); // below the size where threads pay
    const int many = KavriScanThreads(1000000);
    EXPECT_GE(many, 1);
    EXPECT_LE(many, 8);
    struct Cap {
        const char *value;
        int threads;
    };
    for (const Cap &cap : {Cap{"1", 1}, Cap{"2", std::min(many, 2)}, Cap{"0", many},
                           Cap{"-3", many}, Cap{"x", many}, Cap{"2x", many}, Cap{"", many}}) {
        ThreadsSetting setting(cap.value);
        EXPECT_EQ(KavriScanThreads(1000000), cap.threads) << cap.value;
    }
    DEBUG_COST = 1;
    EXPECT_EQ(KavriScanThreads(1000000), 1);
    DEBUG_COST = 0;
    DEBUG = 1;
    EXPECT_EQ(KavriScanThreads(1000000), 1);
    DEBUG = 0;
}

/* The list an answer's scan makes and its traces, with KAVRI_THREADS at `threads`. */
std::string ScanOutcome(StrSearchTable *table, const char *entry, const char *threads,
                        std::string &trace) {
    ThreadsSetting setting(threads);
    XmlNode *list = nullptr;
    trace = CapturedStderr([&] { list = KavriRepliesAddSimilar(entry, nullptr, table); });
    std::string text = list != nullptr ? XmlToString(list) : "(none)";
    XmlFree(list);
    return text;
}

TEST(KavriScan, AnswersAreTheSameOnOneThreadAndOnMany) {
    std::vector<std::string> keys = ScanKeys(20000, 11);
    StrSearchTable *table = StrSearchTableCreate(16, 16);
    std::vector<XmlNode *> lists;
    for (size_t i = 0; i < keys.size(); ++i) {
        XmlNode *list = XmlElementCreate("replies");
        XmlNode *reply = XmlElementCreate("reply");
        XmlAppendChild(reply, XmlLeafCreate("value", ("reply to " + std::to_string(i)).c_str()));
        XmlAppendChild(reply, XmlLeafCreate("cooc", "1"));
        XmlAppendChild(list, reply);
        lists.push_back(list);
        StrSearchAdd(table, keys[i].data(), reinterpret_cast<char *>(list)); // out of key order
    }
    ASSERT_GT(KavriScanThreads(table->numberOfElements), 1)
        << "the machine has one core: the threaded path is not reached";
    for (const char *entry : {"abcdabcdabcdabcdabcdab1", "dddddddddddddddddddddddddd", "zzz"}) {
        std::string oneTrace;
        std::string manyTrace;
        const std::string one = ScanOutcome(table, entry, "1", oneTrace);
        const std::string many = ScanOutcome(table, entry, nullptr, manyTrace);
        EXPECT_EQ(one, many) << entry;
        EXPECT_EQ(oneTrace, manyTrace) << entry;
        EXPECT_EQ(table->currentPos, table->numberOfElements - 1); // where the walk leaves it
    }
    std::string trace;
    EXPECT_NE(ScanOutcome(table, "abcdabcdabcdabcdabcdab1", nullptr, trace), "(none)");
    for (XmlNode *list : lists) {
        XmlFree(list);
    }
    StrSearchTableFree(table);
}

/* A reply list holding the one reply `value`, count 1. */
XmlNode *OneReplyList(const std::string &value) {
    XmlNode *list = XmlElementCreate("replies");
    XmlNode *reply = XmlElementCreate("reply");
    XmlAppendChild(reply, XmlLeafCreate("value", value.c_str()));
    XmlAppendChild(reply, XmlLeafCreate("cooc", "1"));
    XmlAppendChild(list, reply);
    return list;
}

/* `text` with every 97th byte changed: similar to it, identical to nothing. */
std::string Edited(std::string text) {
    for (size_t i = 50; i < text.size(); i += 97) {
        text[i] = text[i] == 'x' ? 'y' : 'x';
    }
    return text;
}

/* Words over a few letters, `bytes` long. */
std::string LongText(size_t bytes, unsigned seed) {
    std::string text;
    unsigned state = seed;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        text += "abcdefgh "[(state >> 16) % 9];
    }
    return text;
}

// A sentence longer than the bound is similar to nothing: neither as a key nor as the entry,
// on one thread and on many; at the bound itself it still takes part.
TEST(KavriScan, TextsBeyondTheBoundTakeNoPartInTheScan) {
    const std::string atBound = LongText(KavriScanTextBound, 5);
    std::string beyond = Edited(atBound) + "z"; // one byte over, similar to the entry below
    std::string within = Edited(atBound);
    std::string shortKey = "abcdefgh abcdefgh abcd";
    StrSearchTable *table = StrSearchTableCreate(4, 4);
    std::vector<XmlNode *> lists = {OneReplyList("to beyond"), OneReplyList("to within"),
                                    OneReplyList("to short")};
    StrSearchAdd(table, beyond.data(), reinterpret_cast<char *>(lists[0]));
    StrSearchAdd(table, within.data(), reinterpret_cast<char *>(lists[1]));
    StrSearchAdd(table, shortKey.data(), reinterpret_cast<char *>(lists[2]));
    StrSearchSortTable(table);
    ASSERT_GT(StringsAreSimilar(beyond.c_str(), atBound.c_str()), 0);

    std::string trace;
    const std::string lent = ScanOutcome(table, atBound.c_str(), "1", trace);
    EXPECT_NE(lent.find("to within"), std::string::npos);
    EXPECT_EQ(lent.find("to beyond"), std::string::npos);
    std::vector<unsigned char> marks;
    ASSERT_TRUE(KavriScanMarks(table, atBound.c_str(), 2, marks));
    for (int i = 0; i < table->numberOfElements; ++i) {
        EXPECT_EQ(marks[static_cast<size_t>(i)] != 0, table->table[i].key == within.data()) << i;
    }

    const std::string longEntry = atBound + "z";
    ASSERT_GT(StringsAreSimilar(within.c_str(), longEntry.c_str()), 0);
    EXPECT_EQ(ScanOutcome(table, longEntry.c_str(), "1", trace), "(none)");
    ASSERT_TRUE(KavriScanMarks(table, longEntry.c_str(), 2, marks));
    EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), 0);
    for (XmlNode *list : lists) {
        XmlFree(list);
    }
    StrSearchTableFree(table);
}

// Under a stop request the scan lends nothing (it came before the first key), on one thread and
// on many; withdrawn, the same scan lends again.
TEST(KavriScan, AStopRequestEndsTheScan) {
    std::vector<std::string> keys = ScanKeys(5000, 3);
    StrSearchTable *table = StrSearchTableCreate(16, 16);
    std::vector<XmlNode *> lists;
    for (size_t i = 0; i < keys.size(); ++i) {
        lists.push_back(OneReplyList("reply to " + std::to_string(i)));
        StrSearchAdd(table, keys[i].data(), reinterpret_cast<char *>(lists.back()));
    }
    const char *entry = "abcdabcdabcdabcdabcdab1";
    std::string trace;
    for (const char *threads : {"1", static_cast<const char *>(nullptr)}) {
        KavriRequestStop();
        EXPECT_EQ(ScanOutcome(table, entry, threads, trace), "(none)");
        KavriClearStop();
        EXPECT_NE(ScanOutcome(table, entry, threads, trace), "(none)");
    }
    for (XmlNode *list : lists) {
        XmlFree(list);
    }
    StrSearchTableFree(table);
}

} // namespace
