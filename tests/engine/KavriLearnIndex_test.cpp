/*
 * Tests of the learning index beside the record's tables: learning finds every sentence however
 * the tables were changed or put in order since, and leaves the tables as their own operations
 * define them.
 */
#include "kavri.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#define TEST_SUPPORT_WITH_FAILING_MALLOC
#include "TestSupport.h"

namespace {

class KavriLearnIndexTest : public testing::Test {
  protected:
    void SetUp() override {
        directory = MakeTempDirectory("kavri_index_");
        ASSERT_FALSE(directory.empty());
        memoryFile = directory + "/kavri.xml";
        KavriSetTraces(0);
        kavri = KavriCreate(memoryFile.c_str());
    }
    void TearDown() override {
        KavriKill(kavri);
        KavriSetTraces(1);
        ASSERT_EQ(RemoveDirectoryTree(directory), 0);
    }
    int CountOf(const char *sentence) {
        return static_cast<int>(
            reinterpret_cast<intptr_t>(StrSearch(kavri->tabSentenceOcc, sentence)));
    }
    std::string RepliesOf(const char *sentence) {
        KavriBuildReplyLists(kavri);
        XmlNode *list = reinterpret_cast<XmlNode *>(StrSearch(kavri->tabSentenceReplies, sentence));
        return list != nullptr ? XmlToString(list) : "(none)";
    }
    std::string directory;
    std::string memoryFile;
    Kavri *kavri = nullptr;
};

TEST_F(KavriLearnIndexTest, NewSentencesAreAppendedAndSortedByTheWalk) {
    for (const char *entry : {"m", "c", "x", "a", "c", "m"}) {
        KavriAddEntry(kavri, entry, "User", nullptr);
    }
    // Learning only appended: the order state is the one appends out of order give.
    EXPECT_EQ(kavri->tabSentenceOcc->etat, 2);
    EXPECT_EQ(kavri->tabSentenceOcc->numberOfElements, 4);
    EXPECT_EQ(CountOf("c"), 2); // the search sorts the table
    EXPECT_EQ(kavri->tabSentenceOcc->etat, 3);
    EXPECT_STREQ(kavri->tabSentenceOcc->table[0].key, "a");
    EXPECT_EQ(RepliesOf("c"), "<replies><reply><value>x</value><cooc>1</cooc></reply>"
                              "<reply><value>m</value><cooc>1</cooc></reply></replies>");
}

TEST_F(KavriLearnIndexTest, CountsStayTrueAfterTheTablesArePutInOrder) {
    // Each round sorts both tables behind the index (a search, a save), then learns again: the
    // positions the index holds are stale and must be read again.
    for (int round = 0; round < 3; ++round) {
        for (const char *entry : {"zeta", "beta", "alpha", "beta", "gamma"}) {
            KavriAddEntry(kavri, entry, "User", nullptr);
        }
        EXPECT_EQ(CountOf("beta"), 2 * (round + 1));
        EXPECT_EQ(CountOf("zeta"), round + 1);
        KavriSave(kavri, memoryFile.c_str());
    }
    EXPECT_EQ(CountOf("alpha"), 3);
    EXPECT_EQ(RepliesOf("beta"), "<replies><reply><value>alpha</value><cooc>3</cooc></reply>"
                                 "<reply><value>gamma</value><cooc>3</cooc></reply></replies>");
    EXPECT_EQ(RepliesOf("gamma"), "<replies><reply><value>zeta</value><cooc>2</cooc></reply>"
                                  "</replies>");
}

TEST_F(KavriLearnIndexTest, EntriesAddedBehindTheIndexAreFound) {
    KavriAddEntry(kavri, "one", "User", nullptr);
    StrSearchAdd(kavri->tabSentenceOcc, strdup("two"), reinterpret_cast<char *>(intptr_t{5}));
    XmlNode *list = XmlElementCreate("replies");
    StrSearchAdd(kavri->tabSentenceReplies, strdup("two"), reinterpret_cast<char *>(list));
    KavriAddEntry(kavri, "two", "User", nullptr);
    KavriAddEntry(kavri, "three", "User", nullptr);
    EXPECT_EQ(CountOf("two"), 6);
    EXPECT_EQ(kavri->tabSentenceOcc->numberOfElements, 3);
    KavriBuildReplyLists(kavri);
    EXPECT_EQ(reinterpret_cast<XmlNode *>(StrSearch(kavri->tabSentenceReplies, "two")), list);
    EXPECT_EQ(RepliesOf("two"), "<replies><reply><value>three</value><cooc>1</cooc></reply>"
                                "</replies>");
}

TEST_F(KavriLearnIndexTest, MemoryLoadedFromTheFileIsLearnedInto) {
    for (const char *entry : {"b", "a", "b"}) {
        KavriAddEntry(kavri, entry, "User", nullptr);
    }
    KavriSave(kavri, memoryFile.c_str());
    KavriKill(kavri);
    kavri = KavriCreate(memoryFile.c_str());
    for (const char *entry : {"a", "c", "b"}) {
        KavriAddEntry(kavri, entry, "User", nullptr);
    }
    EXPECT_EQ(CountOf("a"), 2);
    EXPECT_EQ(CountOf("b"), 3);
    EXPECT_EQ(CountOf("c"), 1);
    EXPECT_EQ(RepliesOf("a"), "<replies><reply><value>b</value><cooc>1</cooc></reply>"
                              "<reply><value>c</value><cooc>1</cooc></reply></replies>");
}

#if TEST_SUPPORT_CAN_FAIL_MALLOC
TEST_F(KavriLearnIndexTest, WithoutMemoryForTheIndexTheTablesAreSearched) {
    // Every request of an index-sized block fails from the first learning on: the index gives
    // up and learning goes through the tables' own searches, with the same counts.
    for (const char *entry : {"q", "p", "q"}) {
        FailLargeAllocationAfter(0, 1000);
        KavriAddEntry(kavri, entry, "User", nullptr);
        StopFailingAllocations();
    }
    EXPECT_EQ(CountOf("q"), 2);
    EXPECT_EQ(CountOf("p"), 1);
}
#endif

} // namespace
