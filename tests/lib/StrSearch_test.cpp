// The sorted string table: lazy order states, lookup, walks, release, the text dump and the
// table-file readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "StrSearch.h"
#include "TestSupport.h"

namespace {

// A table whose keys and values point into strings owned by the fixture.
class StrSearchTest : public testing::Test {
  protected:
    // Capacity 4 and growth step 4, so the fifth append is the first one that has to enlarge the
    // array.
    void SetUp() override { table = StrSearchTableCreate(4, 4); }
    void TearDown() override { StrSearchTableFree(table); }

    // Keys and values stay alive (and keep their addresses) for the whole test.
    char *text(const std::string &s) {
        // The table stores bare pointers. Holding each string behind a unique_ptr keeps its
        // characters in place when the vector reallocates; a vector of plain strings would move
        // short ones, whose characters sit inside the string object itself.
        texts.push_back(std::make_unique<std::string>(s));
        return texts.back()->data();
    }
    // A null value is stored as null, which is a different entry from one with an empty string as
    // its value.
    void add(const std::string &key, const char *value = nullptr) {
        StrSearchAdd(table, text(key), value != nullptr ? text(value) : nullptr);
    }
    // Reads the array as it stands, without sorting, so a test can see whether a sort has already
    // taken place.
    std::vector<std::string> keys() const {
        std::vector<std::string> result;
        for (int i = 0; i < table->numberOfElements; i++) {
            result.emplace_back(table->table[i].key);
        }
        return result;
    }

    StrSearchTable *table = nullptr;
    std::vector<std::unique_ptr<std::string>> texts;
};

std::string tempPath(const std::string &name) {
    return testing::TempDir() + "strsearch_" + name;
}

std::string writeFile(const std::string &name, const std::string &content) {
    const std::string path = tempPath(name);
    WriteWholeFile(path, content);
    return path;
}

// Copies the entries in their present array order, without sorting. A null value becomes "(null)"
// because a std::string cannot be built from a null pointer, and because it must stay distinct
// from "".
std::vector<std::pair<std::string, std::string>> entries(const StrSearchTable *t) {
    std::vector<std::pair<std::string, std::string>> result;
    for (int i = 0; i < t->numberOfElements; i++) {
        result.emplace_back(t->table[i].key,
                            t->table[i].value != nullptr ? t->table[i].value : "(null)");
    }
    return result;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

} // namespace

// ==== Order states ===========================================================================

TEST_F(StrSearchTest, OrderStatesFollowTheAppends) {
    // The states met below are 0 for an empty table, 1 for appends in order, 2 for appends out of
    // order and 3 for sorted. Sorting an empty table returns 0 and has nothing to arrange.
    EXPECT_EQ(table->etat, 0);
    EXPECT_EQ(StrSearchSortTable(table), 0);
    add("b");
    EXPECT_EQ(table->etat, 1);
    add("c");
    // The pointer is kept because the check on greatest compares addresses: of two equal keys, the
    // one appended later becomes the greatest.
    char *secondC = text("c");
    StrSearchAdd(table, secondC, nullptr);
    EXPECT_EQ(table->etat, 1) << "an equal key counts as in order";
    EXPECT_EQ(table->greatest, secondC);
    add("a");
    EXPECT_EQ(table->etat, 2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c", "c", "a"})) << "nothing sorted yet";
    // The key is present, but its value is null, so the result is null too. The call is made for
    // its side effect: a lookup sorts first, taking the state from 2 to 3.
    EXPECT_EQ(StrSearch(table, "b"), nullptr);
    EXPECT_EQ(table->etat, 3);
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b", "c", "c"}));
    EXPECT_STREQ(table->greatest, "c");
    EXPECT_EQ(StrSearchSortTable(table), 1);
    EXPECT_EQ(table->etat, 3);
    // "d" is not below the greatest key "c", so the state drops from 3 to 1 and not to 2. The
    // order is still right, yet the table has to pass through a sort call to reach 3 again.
    add("d");
    EXPECT_EQ(table->etat, 1) << "in order after a sort";
    EXPECT_STREQ(table->greatest, "d");
    EXPECT_EQ(StrSearchSortTable(table), 1);
    EXPECT_EQ(table->etat, 3);
    add("0");
    EXPECT_EQ(table->etat, 2);
    // "zz" is above the greatest key, but "0" is still misplaced before it, so a later append in
    // order must not bring the state back to 1.
    add("zz");
    EXPECT_EQ(table->etat, 2) << "out of order stays out of order";
    StrSearchTableReset(table);
    EXPECT_EQ(table->etat, 0);
    EXPECT_EQ(table->numberOfElements, 0);
    EXPECT_EQ(table->currentPos, -1);
    // Seven appends went into a capacity of 4, which grew once by 4. Reset empties the table but
    // leaves the array at 8.
    EXPECT_EQ(table->size, 8) << "the capacity stays";
}

TEST_F(StrSearchTest, EqualKeysKeepTheirAppendOrderAndSearchFindsTheFirst) {
    add("b", "first");
    add("c");
    add("b", "second");
    add("a");
    add("b", "third");
    // Sorted, the keys are a, b, b, b, c, so the first "b" is at index 1. A plain binary search
    // could stop at any of the three; the lookup has to settle on the one appended first.
    EXPECT_STREQ(StrSearch(table, "b"), "first");
    EXPECT_EQ(
        entries(table),
        (Entries{
            {"a", "(null)"}, {"b", "first"}, {"b", "second"}, {"b", "third"}, {"c", "(null)"}}));
    // Put changes the entry that a search would find, at index 1, and leaves the later duplicates
    // as they are.
    StrSearchPut(table, text("b"), text("new"));
    EXPECT_STREQ(table->table[1].value, "new");
    EXPECT_STREQ(table->table[2].value, "second");
}

TEST_F(StrSearchTest, LazySortMatchesAStableSortOfTheAppends) {
    // Appends in random order mixed with lookups, with tails of every length: the array after
    // each sort equals the appended entries stably sorted.
    std::mt19937 random(12345);
    // Mirror of what was appended. Each value pointer is unique, so it identifies an entry even
    // among equal keys. One to three letters out of five give 5 + 25 + 125 = 155 possible keys, so
    // 3000 appends repeat them many times.
    std::vector<std::pair<std::string, char *>> appended;
    for (int step = 0; step < 3000; step++) {
        std::string key(1 + random() % 3, 'a');
        for (char &c : key) {
            c = static_cast<char>('a' + random() % 5);
        }
        char *value = text(std::to_string(step));
        StrSearchAdd(table, text(key), value);
        appended.emplace_back(key, value);
        // The first half sorts after about every second append, giving tails of one or a few
        // entries. The second half lets about sixty entries gather on average, so short and long
        // unsorted tails are both met.
        if (random() % (step < 1500 ? 2 : 60) == 0) {
            StrSearchSortTable(table);
            std::vector<std::pair<std::string, char *>> expected = appended;
            // Compares the keys alone, so equal keys stay in append order, which is the order the
            // table promises.
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto &x, const auto &y) { return x.first < y.first; });
            ASSERT_EQ(table->numberOfElements, static_cast<int>(expected.size()));
            for (size_t i = 0; i < expected.size(); i++) {
                ASSERT_EQ(table->table[i].key, expected[i].first) << "step " << step;
                // Both sides are char pointers, so this compares addresses and fails if two
                // entries with the same key have changed places.
                ASSERT_EQ(table->table[i].value, expected[i].second) << "step " << step;
            }
            // After a sort, greatest must be the very pointer held by the last entry, since later
            // appends are judged against it.
            EXPECT_EQ(table->greatest, table->table[table->numberOfElements - 1].key);
        }
    }
}

TEST_F(StrSearchTest, LongTailsSortAsAStableSortOfTheAppends) {
    // Tails long enough to be sorted on their keys' first sixteen bytes: keys of 0 to 40 bytes
    // over three byte values (one above 127), so that keys tie on those bytes, end inside them,
    // end exactly after 8 or 16 of them and repeat.
    std::mt19937 random(777);
    std::vector<std::pair<std::string, char *>> appended;
    // The three rounds share one table, so each new tail is sorted in behind entries that are
    // already in order: 2000 entries after the first round, 3024 after the second and 8024 after
    // the third.
    for (int tail : {2000, 1024, 5000}) {
        for (int step = 0; step < tail; step++) {
            std::string key(random() % 41, 'a');
            for (char &c : key) {
                // Three times in four the index is taken modulo 1 and gives 'a'; otherwise it
                // picks one of the three bytes. About five characters in six are therefore 'a',
                // and many keys share long prefixes.
                c = "ab\xe9"[random() % (random() % 4 == 0 ? 3 : 1)];
            }
            // Numbers the values across the rounds, not within one, so that no two entries carry
            // the same text.
            char *value = text(std::to_string(appended.size()));
            StrSearchAdd(table, text(key), value);
            appended.emplace_back(key, value);
        }
        StrSearchSortTable(table);
        std::vector<std::pair<std::string, char *>> expected = appended;
        // strcmp compares bytes as unsigned, so \xe9 sorts after 'b' even where char is signed.
        // The stable sort keeps repeated keys in append order.
        std::stable_sort(expected.begin(), expected.end(), [](const auto &x, const auto &y) {
            return strcmp(x.first.c_str(), y.first.c_str()) < 0;
        });
        ASSERT_EQ(table->numberOfElements, static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_EQ(table->table[i].key, expected[i].first) << "tail " << tail << " at " << i;
            ASSERT_EQ(table->table[i].value, expected[i].second) << "tail " << tail << " at " << i;
        }
    }
}

TEST_F(StrSearchTest, SearchesInAnyOrderFindTheFirstOfEqualKeys) {
    // Lookups in order, the same key again, the key after it, keys above, below and between the
    // stored ones, across two tables: each finds the first of its equal keys, or nothing.
    for (const char *key : {"b", "b", "b", "d", "f", "f", "h"}) {
        // The value is the key followed by its index at the time of the append: b0, b1, b2, d3,
        // f4, f5, h6. Finding "b0" therefore proves that the first of the three equal keys was
        // chosen.
        add(key, text(std::string(key) + std::to_string(table->numberOfElements)));
    }
    StrSearchTable *other = StrSearchTableCreate(4, 4);
    StrSearchAdd(other, text("b"), text("other"));
    // The order matters as much as the keys. Repeats, steps forward, jumps back and misses follow
    // one another, so a search that started from the previous result would be caught if it trusted
    // that position too far.
    const std::pair<const char *, const char *> lookups[] = {
        {"b", "b0"}, {"b", "b0"},    {"d", "d3"},    {"f", "f4"},   {"h", "h6"},     {"i", nullptr},
        {"b", "b0"}, {"a", nullptr}, {"c", nullptr}, {"f", "f4"},   {"f", "f4"},     {"g", nullptr},
        {"h", "h6"}, {"d", "d3"},    {"e", nullptr}, {"", nullptr}, {"bb", nullptr}, {"f", "f4"}};
    for (const auto &[key, value] : lookups) {
        SCOPED_TRACE(key);
        const char *found = StrSearch(table, key);
        if (value == nullptr) {
            // Every stored key here has a value, so a null result means the key is absent, and the
            // last key must then be null as well.
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(StrSearchLastKey, nullptr);
        } else {
            EXPECT_STREQ(found, value);
        }
        // Searching a second table between the lookups makes sure that nothing remembered from one
        // table is applied to the other, whose single entry is at a different position.
        EXPECT_STREQ(StrSearch(other, "b"), "other");
        EXPECT_EQ(StrSearch(other, key),
                  std::string_view(key) == "b" ? other->table[0].value : nullptr);
    }
    StrSearchTableFree(other);
}

TEST_F(StrSearchTest, KeyOrderIsByteOrderWithUnsignedBytes) {
    // With signed bytes 0xe9 would be -23 and this key would come right after the empty one. As
    // unsigned bytes it is 233 and comes last, while "B" (66) precedes "a" (97).
    add("\xe9t\xe9");
    add("ab");
    add("a");
    add("B");
    add("");
    StrSearchSortTable(table);
    EXPECT_EQ(keys(), (std::vector<std::string>{"", "B", "a", "ab", "\xe9t\xe9"}));
}

// ==== Growth =================================================================================

TEST(StrSearchGrowth, GrowsByTheStepOnlyWhenFull) {
    // A hundred appends fill the capacity exactly without growing it. The next one adds a single
    // step, giving 110 and not 101 or 200.
    StrSearchTable *t = StrSearchTableCreate(100, 10);
    static char key[] = "k";
    for (int i = 0; i < 100; i++) {
        StrSearchAdd(t, key, nullptr);
    }
    EXPECT_EQ(t->size, 100);
    StrSearchAdd(t, key, nullptr);
    EXPECT_EQ(t->size, 110);
    EXPECT_EQ(t->numberOfElements, 101);
    StrSearchTableFree(t);
}

TEST(StrSearchGrowth, ZeroCapacityAndZeroStepStillTakeEntries) {
    static char key[] = "k";
    // With no capacity at all, the first append already has to grow the array, from 0 to the step
    // of 3.
    StrSearchTable *empty = StrSearchTableCreate(0, 3);
    StrSearchAdd(empty, key, nullptr);
    EXPECT_EQ(empty->size, 3);
    StrSearchTableFree(empty);
    // The second append finds the one slot taken. Adding a step of 0 would leave no room for it,
    // so growth by at least one entry is needed.
    StrSearchTable *fixed = StrSearchTableCreate(1, 0);
    StrSearchAdd(fixed, key, nullptr);
    StrSearchAdd(fixed, key, nullptr);
    EXPECT_EQ(fixed->size, 2) << "a step below 1 grows by 1";
    EXPECT_EQ(fixed->numberOfElements, 2);
    StrSearchTableFree(fixed);
}

TEST(StrSearchGrowth, MillionEntriesAppendedOneStepAtATime) {
    constexpr size_t million = 1000000;
    /* Growing by one entry must not copy the whole array at every step. */
    StrSearchTable *table = StrSearchTableCreate(1, 1);
    // Sized once and not grown afterwards, because the table keeps pointers to the characters. A
    // reallocation would move the short strings and leave those pointers dangling.
    std::vector<std::string> keys(million);
    for (size_t i = 0; i < million; i++) {
        // The keys count down from "1000000" to "1", and they sort as text and not as numbers. "1"
        // is the lowest, and "999999" is the highest because "1000000" starts with a smaller
        // digit.
        keys[i] = std::to_string(million - i);
        StrSearchAdd(table, keys[i].data(), nullptr);
        // The size still rises by exactly one per append. Copying the array each time would mean
        // about 500 billion entry copies in total, so the memory behind it must grow in larger
        // strides than the reported size.
        ASSERT_EQ(table->size, static_cast<int>(i + 1));
    }
    EXPECT_EQ(table->numberOfElements, static_cast<int>(million));
    // The values are null, so the result says nothing. The call sorts the million entries, and the
    // last key then shows which stored pointer was found.
    StrSearch(table, "1");
    EXPECT_EQ(StrSearchLastKey, keys[million - 1].data());
    EXPECT_STREQ(table->table[0].key, "1");
    EXPECT_STREQ(table->table[million - 1].key, "999999");
    StrSearchTableFree(table);
}

// ==== Lookup and put =========================================================================

TEST_F(StrSearchTest, SearchSetsTheLastKey) {
    // The last key is one variable shared by the searches of all tables, so it is set to a known
    // pointer before testing what a search does to it.
    StrSearchLastKey = text("marker");
    char *marker = StrSearchLastKey;
    EXPECT_EQ(StrSearch(table, "x"), nullptr);
    EXPECT_EQ(StrSearchLastKey, marker) << "an empty table leaves it unchanged";

    // A search returns null both for an absent key and for a stored null value. The last key tells
    // them apart: it is the stored pointer in the second case and null in the first.
    char *storedNull = text("nullvalue");
    StrSearchAdd(table, storedNull, nullptr);
    add("key", "value");
    EXPECT_EQ(StrSearch(table, "nullvalue"), nullptr);
    EXPECT_EQ(StrSearchLastKey, storedNull) << "found: the stored pointer, not the searched one";
    EXPECT_STREQ(StrSearch(table, "key"), "value");
    EXPECT_STREQ(StrSearchLastKey, "key");
    EXPECT_EQ(StrSearch(table, "absent"), nullptr);
    EXPECT_EQ(StrSearchLastKey, nullptr);
    // "key" sorts before "nullvalue" and is at index 0, so a search that moved the cursor would
    // leave 0 here instead of 1.
    table->currentPos = 1;
    StrSearch(table, "key");
    EXPECT_EQ(table->currentPos, 1) << "a search does not move the cursor";
}

TEST_F(StrSearchTest, PutReplacesTheValueOrAdds) {
    char *firstKey = text("k");
    StrSearchPut(table, firstKey, text("v1"));
    EXPECT_EQ(table->numberOfElements, 1);
    EXPECT_EQ(table->table[0].key, firstKey) << "absent: the given pointer is stored";
    StrSearchLastKey = nullptr;
    // Same text at a different address, so the key must be matched by content. The stored pointer
    // stays, which matters to whoever has to release the keys.
    StrSearchPut(table, text("k"), text("v2"));
    EXPECT_EQ(table->numberOfElements, 1);
    EXPECT_EQ(table->table[0].key, firstKey) << "present: the stored key stays";
    EXPECT_STREQ(table->table[0].value, "v2");
    EXPECT_EQ(StrSearchLastKey, nullptr) << "put does not set the last key";
    // The array is now k, a. A binary search over it unsorted could miss "a", and put would then
    // append a third entry.
    add("a");
    StrSearchPut(table, text("a"), text("va"));
    EXPECT_EQ(table->numberOfElements, 2) << "put sorts before it looks";
    EXPECT_STREQ(StrSearch(table, "a"), "va");
}

// ==== Walks ==================================================================================

TEST_F(StrSearchTest, ForwardAndBackwardWalks) {
    add("c");
    add("a");
    add("b");
    StrSearchIteratorReset(table);
    EXPECT_EQ(table->currentPos, -1);
    std::vector<std::string> forward;
    // A null pointer ends the walk, not an empty string, so an empty key would be visited like the
    // others.
    while (const char *key = StrSearchNext(table)) {
        forward.emplace_back(key);
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(StrSearchNext(table), nullptr);
    // Running off the end leaves the cursor on the last entry, index 2, and not one past it, so
    // asking again gives null again.
    EXPECT_EQ(table->currentPos, 2);

    // The reverse start is one past the last entry, 3 for three keys, because a step back moves
    // before it reads. At the front the cursor stops at 0.
    StrSearchIteratorReverseReset(table);
    EXPECT_EQ(table->currentPos, 3);
    std::vector<std::string> backward;
    while (const char *key = StrSearchPrevious(table)) {
        backward.emplace_back(key);
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(StrSearchPrevious(table), nullptr);
    EXPECT_EQ(table->currentPos, 0);
}

TEST_F(StrSearchTest, WalksOfAnEmptyTableEndAtOnce) {
    StrSearchIteratorReset(table);
    EXPECT_EQ(StrSearchNext(table), nullptr);
    StrSearchIteratorReverseReset(table);
    EXPECT_EQ(StrSearchPrevious(table), nullptr);
    // The integer cursor starts at -1, before the first entry, and -2 marks the end. An empty
    // table goes from one straight to the other.
    EXPECT_EQ(StrSearchIndicNext(table, StrSearchIndicReset(table)), -2);
    EXPECT_EQ(StrSearchKeyLessEqual(table, "x"), nullptr);
}

TEST_F(StrSearchTest, KeyLessEqualPositionsTheCursor) {
    add("a");
    add("z");
    add("k");
    struct Case {
        const char *probe;
        const char *expected;
    };
    // Sorted, the table is a, k, z. "m" falls between k and z and gives k, "zz" lies above them
    // all and gives z, and an exact match gives itself.
    const Case cases[] = {{"m", "k"}, {"k", "k"}, {"zz", "z"}, {"a", "a"}, {"b", "a"}};
    for (const Case &c : cases) {
        // Stops the test on a mismatch, since after a null result the cursor need not be an index
        // that the next line can use.
        ASSERT_STREQ(StrSearchKeyLessEqual(table, c.probe), c.expected) << c.probe;
        EXPECT_STREQ(table->table[table->currentPos].key, c.expected);
    }
    // The position found can start a walk: the cursor is on "k", so the next key is "z".
    EXPECT_STREQ(StrSearchKeyLessEqual(table, "m"), "k");
    EXPECT_STREQ(StrSearchNext(table), "z");
    // "0" is below the lowest key, so there is nothing to stand on. The cursor is set to 1
    // beforehand to show that a failed probe leaves it alone.
    table->currentPos = 1;
    EXPECT_EQ(StrSearchKeyLessEqual(table, "0"), nullptr);
    EXPECT_EQ(table->currentPos, 1);
}

namespace {

// The halving search written the recursive way, to check the loop against.
int numLessEqualReference(const StrSearchDatum *d, const char *elem, int beginPos, int endPos) {
    if (endPos < 0) {
        return -1;
    }
    if (beginPos == endPos) {
        return std::strcmp(elem, d[endPos].key) >= 0 ? endPos : -1;
    }
    // Two entries need their own case. For 4..5 the middle is 4, and continuing with the upper
    // half would be 4..5 again without end.
    if (endPos == beginPos + 1) {
        const int cmp = std::strcmp(elem, d[beginPos].key);
        if (cmp == 0) {
            return beginPos;
        }
        if (cmp < 0) {
            return -1;
        }
        return std::strcmp(elem, d[endPos].key) >= 0 ? endPos : beginPos;
    }
    // At least three entries remain here, so the middle is above beginPos and the lower half is
    // not empty. The upper half keeps the middle entry, because it is below elem and may be the
    // answer; the lower half leaves it out.
    const int mediumPos = (beginPos + endPos) / 2;
    const int cmp = std::strcmp(elem, d[mediumPos].key);
    if (cmp == 0) {
        return mediumPos;
    }
    return cmp > 0 ? numLessEqualReference(d, elem, mediumPos, endPos)
                   : numLessEqualReference(d, elem, beginPos, mediumPos - 1);
}

} // namespace

// Seven keys give 28 ranges, and 11 probes cover each key, each gap and both outsides, 308
// comparisons in all. The three equal "d" keys show the choice among duplicates: 0..6 gives index
// 3, while 0..3 gives index 1.
TEST(StrSearchNumLessEqual, AgreesWithTheRecursiveHalvingOnEveryRange) {
    static char k1[] = "b", k2[] = "d", k3[] = "d", k4[] = "d", k5[] = "f", k6[] = "h", k7[] = "j";
    const StrSearchDatum d[] = {{k1, nullptr}, {k2, nullptr}, {k3, nullptr}, {k4, nullptr},
                                {k5, nullptr}, {k6, nullptr}, {k7, nullptr}};
    const char *probes[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    for (int begin = 0; begin < 7; begin++) {
        for (int end = begin; end < 7; end++) {
            for (const char *probe : probes) {
                EXPECT_EQ(StrSearchNumLessEqual(d, probe, begin, end),
                          numLessEqualReference(d, probe, begin, end))
                    << probe << " in " << begin << ".." << end;
            }
        }
    }
    EXPECT_EQ(StrSearchNumLessEqual(d, "z", 0, -1), -1);
    // The expected value is written out because the reference handles a crossed range differently:
    // from 5..3 it would go on to 4..3 and 3..3 and return 3.
    EXPECT_EQ(StrSearchNumLessEqual(d, "z", 5, 3), -1) << "an empty range holds no key";
}

TEST_F(StrSearchTest, CompareIsStrcmpOfTheKeys) {
    // One value is null and the other is not, yet the keys alone decide. Just the sign is checked,
    // as strcmp promises no particular magnitude.
    StrSearchDatum low = {text("abc"), nullptr};
    StrSearchDatum high = {text("abd"), text("value")};
    EXPECT_LT(StrSearchCompare(&low, &high), 0);
    EXPECT_GT(StrSearchCompare(&high, &low), 0);
    EXPECT_EQ(StrSearchCompare(&low, &low), 0);
}

TEST_F(StrSearchTest, IteratorsWalkIndependently) {
    add("b");
    add("a");
    add("c");
    StrSearchIteratorReset(table);
    // A new iterator copies the table's cursor and then moves its own. Here it starts at -1, so
    // its first step gives "a" and leaves the table's walk to begin at "a" as well.
    StrSearchTableIter *first = StrSearchTableIterCreate(table);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ssTab, table);
    EXPECT_EQ(first->currentPos, -1);
    EXPECT_STREQ(StrSearchTableIterNext(first), "a");
    EXPECT_STREQ(StrSearchNext(table), "a");
    EXPECT_STREQ(StrSearchNext(table), "b");
    StrSearchTableIter *second = StrSearchTableIterCreate(table);
    EXPECT_EQ(second->currentPos, 1) << "starts at the table's cursor";
    EXPECT_STREQ(StrSearchTableIterNext(second), "c");
    EXPECT_EQ(StrSearchTableIterNext(second), nullptr);
    EXPECT_EQ(second->currentPos, 2);
    // The first iterator is still on index 0, although the table has moved to 1 and the second
    // iterator to 2.
    EXPECT_STREQ(StrSearchTableIterNext(first), "b");
    StrSearchTableIterFree(first);
    StrSearchTableIterFree(second);
    StrSearchTableIterFree(nullptr);
}

TEST_F(StrSearchTest, IntegerCursor) {
    add("c");
    add("a");
    add("b");
    EXPECT_EQ(StrSearchIndicReset(table), -1);
    EXPECT_EQ(table->etat, 3) << "the reset sorts";
    std::vector<int> steps;
    // The position lives in the caller's variable and is passed in on each call, so the loop tests
    // for -2 and not for a null key.
    for (int i = -1; (i = StrSearchIndicNext(table, i)) != -2;) {
        steps.push_back(i);
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2}));
    // Values below -1 are no valid start and give the end mark instead of an index into the array.
    EXPECT_EQ(StrSearchIndicNext(table, -7), -2);
}

// ==== Release ================================================================================

TEST(StrSearchRelease, EachOperationReleasesItsParts) {
    // Run under the leak checker: each table owns exactly what its release operation frees.
    StrSearchTable *keysOnly = StrSearchTableCreate(2, 2);
    // The keys are heap copies because this release frees them; a literal or a static array must
    // not be passed to it.
    StrSearchAdd(keysOnly, strdup("b"), nullptr);
    StrSearchAdd(keysOnly, strdup("a"), nullptr);
    StrSearchTableFreeKey(keysOnly);

    static char fixedKey[] = "k";
    StrSearchTable *valuesOnly = StrSearchTableCreate(2, 2);
    // Both entries can share one static key, since this release frees values and leaves keys
    // alone. The null value must be accepted.
    StrSearchAdd(valuesOnly, fixedKey, strdup("v"));
    StrSearchAdd(valuesOnly, fixedKey, nullptr);
    StrSearchTableFreeValue(valuesOnly);

    StrSearchTable *both = StrSearchTableCreate(1, 1);
    StrSearchAdd(both, strdup("z"), strdup("1"));
    StrSearchAdd(both, strdup("y"), nullptr);
    StrSearchTableFreeStr(both);

    StrSearchTableFreeKey(nullptr);
    StrSearchTableFreeValue(nullptr);
    StrSearchTableFreeStr(nullptr);
}

// ==== Text dump ==============================================================================

TEST_F(StrSearchTest, DumpWritesOneLinePerEntryInKeyOrder) {
    // An entry is written as key, tab, value. A null value leaves out the tab too, as for "gamma",
    // and tabs inside a key or value are written unchanged.
    add("beta", "2");
    add("alpha", "1");
    add("gamma");
    add("tab\tkey", "x\ty");
    const std::string path = tempPath("dump.txt");
    ASSERT_EQ(StrSearchTableToFile(table, path.c_str()), 1);
    EXPECT_EQ(ReadWholeFile(path), "alpha\t1\nbeta\t2\ngamma\ntab\tkey\tx\ty\n");
    EXPECT_EQ(table->currentPos, 3) << "the dump walks with the table's cursor";
}

TEST_F(StrSearchTest, DumpOfAnEmptyTableIsAnEmptyFile) {
    // The file starts with other text, so an empty result shows that the dump replaced it even
    // with no entry to write.
    const std::string path = writeFile("empty_dump.txt", "old content");
    EXPECT_EQ(StrSearchTableToFile(table, path.c_str()), 1);
    EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(StrSearchTest, DumpThatCannotBeWrittenGivesZero) {
    add("k", "v");
    EXPECT_EQ(StrSearchTableToFile(table, "/nonexistent-directory/dump.txt"), 0);
    // On Linux this device opens normally, but writes to it fail for lack of space. One short line
    // fits in the stream's buffer, so the error may not show until the flush or close, and the
    // result has to take that into account. Systems without the device skip the check.
    if (std::FILE *full = std::fopen("/dev/full", "w")) {
        std::fclose(full);
        EXPECT_EQ(StrSearchTableToFile(table, "/dev/full"), 0) << "a failed write is no success";
    }
}

// ==== Table files ============================================================================

TEST(StrSearchTableFiles, LinesBecomeEntries) {
    struct Case {
        const char *content;
        Entries expected;
    };
    // The first tab ends the key and later tabs belong to the value. A line without a tab gets an
    // empty value, not a null one, a blank line is still an entry, the last line needs no newline,
    // and a carriage return stays in the value.
    const Case cases[] = {
        {"a\tb\tc\n", {{"a", "b\tc"}}},
        {"whole line\n\nlast", {{"whole line", ""}, {"", ""}, {"last", ""}}},
        {"k\tv\r\n", {{"k", "v\r"}}},
        {"\tvalue\nkey\t\n", {{"", "value"}, {"key", ""}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        const std::string path = writeFile("lines.txt", c.content);
        std::FILE *file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        StrSearchTable *t = StrSearchGetTableFromFile(file, 8);
        // The reader leaves the file open, so closing it is up to the caller. The entries remain
        // valid after that because they are copies, which is why the table is released together
        // with its strings.
        std::fclose(file);
        EXPECT_EQ(entries(t), c.expected) << c.content;
        StrSearchTableFreeStr(t);
    }
}

TEST(StrSearchTableFiles, NewTablesGrowByAQuarterAndAtLeastOne) {
    const std::string path = writeFile("five.txt", "e\nd\nc\nb\na\n");
    struct Case {
        int size;
        int incr;
    };
    // The step is a quarter of the requested size, rounded down: 100 gives 25 and 7 gives 1. For
    // 3, 0 and -5 the quarter is below 1 and is raised to 1. The last three sizes also have to
    // grow to hold the five lines.
    for (const Case c : {Case{100, 25}, Case{7, 1}, Case{3, 1}, Case{0, 1}, Case{-5, 1}}) {
        StrSearchTable *t = StrSearchGetTable(path.c_str(), c.size);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->incr, c.incr) << c.size;
        EXPECT_EQ(t->numberOfElements, 5) << c.size;
        EXPECT_EQ(StrSearchKeyLessEqual(t, "c"), std::string("c"));
        StrSearchTableFreeStr(t);
    }
}

TEST(StrSearchTableFiles, AddKeepsDuplicatesAndPutReplaces) {
    const std::string path = writeFile("dups.txt", "k\tfirst\nj\tother\nk\tsecond\n");
    std::FILE *file = std::fopen(path.c_str(), "r");
    // Appends the lines as they come, k, j, k. The "j" after "k" puts the table out of order, and
    // both "k" entries stay.
    StrSearchTable *added = StrSearchGetTableFromFile(file, 4);
    std::fclose(file);
    EXPECT_EQ(added->numberOfElements, 3);
    EXPECT_EQ(added->etat, 2) << "reading does not sort";
    StrSearchTableFreeStr(added);

    // This reader puts instead of appending. At the third line the table holds k, j; put sorts it
    // to j, k, finds "k" and replaces its value, which leaves two entries in sorted order.
    StrSearchTable *put = StrSearchGetTable(path.c_str(), 4);
    EXPECT_EQ(entries(put), (Entries{{"j", "other"}, {"k", "second"}}));
    StrSearchTableFreeStr(put);

    // The decoding reader appends like the first one, so the duplicate key is kept.
    StrSearchTable *decoded = StrSearchGetTableC(path.c_str(), 4);
    EXPECT_EQ(decoded->numberOfElements, 3);
    StrSearchTableFreeStr(decoded);
}

TEST(StrSearchTableFiles, AddTableReplacesValuesOfKeysAlreadyPresent) {
    const std::string path = writeFile("update.txt", "k\tnew\nfresh\tyes\n");
    StrSearchTable *t = StrSearchTableCreate(4, 4);
    // Key and value are heap copies because the table is released with its strings at the end. The
    // key's address is kept to check that the update leaves it in place.
    char *storedKey = strdup("k");
    StrSearchAdd(t, storedKey, strdup("old"));
    // Saved before the update, since the table holds no pointer to the old value once it is
    // replaced.
    char *oldValue = t->table[0].value;
    EXPECT_EQ(StrSearchAddTable(t, path.c_str()), t);
    // "fresh" was appended after "k", so the entries must be sorted before they are compared by
    // position.
    StrSearchSortTable(t);
    EXPECT_EQ(entries(t), (Entries{{"fresh", "yes"}, {"k", "new"}}));
    EXPECT_EQ(t->table[1].key, storedKey);
    std::free(oldValue); // put does not release the value it replaces
    StrSearchTableFreeStr(t);
}

TEST(StrSearchTableFiles, OnlyTheDecodingReaderDecodesValues) {
    const std::string path = writeFile("escapes.txt", "k\t\\101\\tx\\\\\nplain\\n\t\\n\n");
    StrSearchTable *decoded = StrSearchGetTableC(path.c_str(), 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(entries(decoded), (Entries{{"k", "A\tx\\"}, {"plain\\n", "\n"}}));
    StrSearchTableFreeStr(decoded);
    StrSearchTable *asWritten = StrSearchGetTable(path.c_str(), 4);
    EXPECT_EQ(entries(asWritten), (Entries{{"k", "\\101\\tx\\\\"}, {"plain\\n", "\\n"}}));
    StrSearchTableFreeStr(asWritten);
    // Escapes cut short by the end of the line still give one value per line.
    const std::string cutPath = writeFile("cut.txt", "a\t\\\nb\t\\1\nc\t\\12");
    StrSearchTable *cut = StrSearchGetTableC(cutPath.c_str(), 4);
    ASSERT_NE(cut, nullptr);
    // Just the number of entries is checked, so what a cut escape decodes to is left open. A
    // decoder that ran past the end of a line would lose entries.
    EXPECT_EQ(cut->numberOfElements, 3);
    StrSearchTableFreeStr(cut);
}

TEST(StrSearchTableFiles, MissingFileGivesNull) {
    const char *missing = "/nonexistent-directory/table.txt";
    EXPECT_EQ(StrSearchGetTable(missing, 10), nullptr);
    EXPECT_EQ(StrSearchGetTableC(missing, 10), nullptr);
    StrSearchTable *t = StrSearchTableCreate(1, 1);
    // Null reports the failure, but the table passed in is unchanged and still belongs to the
    // caller, who frees it below.
    EXPECT_EQ(StrSearchAddTable(t, missing), nullptr);
    EXPECT_EQ(t->numberOfElements, 0);
    StrSearchTableFree(t);
}

TEST(StrSearchTableFiles, DumpReadsBackIntoEqualEntries) {
    StrSearchTable *t = StrSearchTableCreate(4, 4);
    static char k1[] = "one", k2[] = "two", k3[] = "three", v1[] = "1", v2[] = "2 two";
    StrSearchAdd(t, k1, v1);
    StrSearchAdd(t, k2, v2);
    StrSearchAdd(t, k3, nullptr);
    const std::string path = tempPath("roundtrip.txt");
    ASSERT_EQ(StrSearchTableToFile(t, path.c_str()), 1);
    StrSearchTableFree(t);
    std::FILE *file = std::fopen(path.c_str(), "r");
    StrSearchTable *back = StrSearchGetTableFromFile(file, 4);
    std::fclose(file);
    // The null value of "three" comes back as an empty string, because the dump writes the key
    // alone and the reader gives such a line an empty value.
    EXPECT_EQ(entries(back), (Entries{{"one", "1"}, {"three", ""}, {"two", "2 two"}}));
    EXPECT_EQ(back->etat, 1) << "lines in key order keep the table in order";
    StrSearchTableFreeStr(back);
}
