/*
 * Tests of the node module as a whole: the node records and their supply, linking and walking
 * trees, elements, texts and attributes, the faults of allocation, and trees a million levels deep
 * or a million siblings long that go through every reader, writer, copy, dump and release of the
 * module.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "ExceptRecorder.h"
#include "SeltoKernel.h"

/* ---- A fault-injecting allocator ---------------------------------------------------------------
 * Once armed, the n-th allocation from then on fails. Sanitizer builds keep their own allocator,
 * and the tests that need failures are skipped there. */
#define TEST_SUPPORT_WITH_FAILING_MALLOC
#include "TestSupport.h"

namespace {

/* Appends `name` to the comma-separated `names`, piece by piece: written as a literal plus a
 * temporary string, g++ 12 at -O3 takes the copy for an overlapping one (a false -Wrestrict). */
void AppendName(std::string &names, const char *name) {
    // The comma goes in before a name and only when something precedes it, so the first name has
    // none in front and an empty list stays "".
    if (!names.empty()) {
        names += ',';
    }
    names += name;
}

/* The names of the children of `parent`, comma-separated, after checking every link of the list
 * (forward and backward chain, parents, first and last child). */
std::string Children(XmlNode *parent) {
    // `previous` trails the walk by one node. It is what each child's back link must equal, and
    // after the loop it must be lastChild. With no children it is still null, so a childless
    // parent has to have a null lastChild as well.
    std::string names;
    XmlNode *previous = nullptr;
    for (XmlNode *child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        EXPECT_EQ(child->parent, parent) << child->name;
        EXPECT_EQ(child->previousSibling, previous) << child->name;
        // A node can be without a name, for instance after a failed copy, and appending a null
        // pointer to a std::string is undefined.
        AppendName(names, child->name ? child->name : "(null)");
        previous = child;
    }
    EXPECT_EQ(parent->lastChild, previous);
    return names;
}

std::string Text(const char *text) {
    // A std::string must not be built from null, so null gets a text of its own and can be
    // compared like the others.
    return text != nullptr ? text : "(null)";
}

/* The names handed out by a complete cursor walk over `parent`. */
std::string Walk(XmlNode *parent) {
    std::string names;
    // The cursor is a field of the parent, shared by the walks, lookups and counts over it.
    // Without this line the walk would go on from wherever the last of them stopped.
    parent->nextNode = parent->firstChild;
    for (XmlNode *child; (child = XmlNextNode(parent)) != nullptr;) {
        AppendName(names, child->name);
    }
    return names;
}

} // namespace

/* ==== Node record and allocation ============================================================ */

TEST(XmlNodeKernel, CreateHandsOutTheRecordReleasedLastCleared) {
    XmlNode *element = XmlElementCreate("a");
    XmlSetAttribute(element, "k", "v");
    // These fields get values other than zero, so that the checks below can tell a cleared record
    // from one that happened to be zero already.
    element->cusType = 'c';
    element->appli = 'p';
    element->unparsed = 1;
    element->internalValue.l = 42;
    element->custom.d = 1.5;
    // The addresses are noted before the release, since afterwards they can no longer be read from
    // the element. Below they are compared with those of the records handed out next.
    XmlNode *list = element->attributes;
    XmlNode *attribute = list->firstChild;
    XmlFree(element);
    /* Released last: the element, after its attribute list, after the attribute. */
    XmlNode *reused = XmlNodeCreate(XmlKindText);
    // The free list works last in, first out. This is an ASSERT because the checks that follow are
    // about this very record: on a different one they would prove nothing about clearing.
    ASSERT_EQ(reused, element);
    // Besides the kind, this mark is the one field checked here that does not start out as zero or
    // null.
    EXPECT_EQ(reused->seltoSgmlType, 'X');
    EXPECT_EQ(reused->nodeType, XmlKindText);
    EXPECT_EQ(reused->seltoSgmlSubType, 0);
    EXPECT_EQ(reused->subType, 0);
    EXPECT_EQ(reused->cusType, 0);
    EXPECT_EQ(reused->cusSubType, 0);
    EXPECT_EQ(reused->appli, 0);
    EXPECT_EQ(reused->parent, nullptr);
    EXPECT_EQ(reused->firstChild, nullptr);
    EXPECT_EQ(reused->lastChild, nullptr);
    EXPECT_EQ(reused->previousSibling, nullptr);
    EXPECT_EQ(reused->nextSibling, nullptr);
    EXPECT_EQ(reused->nextNode, nullptr);
    EXPECT_EQ(reused->format, nullptr);
    EXPECT_EQ(reused->name, nullptr);
    EXPECT_EQ(reused->value, nullptr);
    EXPECT_EQ(reused->attributes, nullptr);
    EXPECT_EQ(reused->internalValue.l, 0);
    EXPECT_EQ(reused->custom.i, 0);
    // The flags are added up so that one comparison covers them all: the sum is 0 only when none
    // is set.
    EXPECT_EQ(reused->valueToFree + reused->nameToFree + reused->formatToFree + reused->unparsed +
                  reused->isTempData + reused->nodeTypeSpecific + reused->nodeSpecific,
              0u);
    // The release order was attribute, list, element, so after the element the list comes back and
    // then the attribute.
    EXPECT_EQ(XmlNodeCreate(XmlKindText), list);
    EXPECT_EQ(XmlNodeCreate(XmlKindText), attribute);
    XmlFree(list);
    XmlFree(attribute);
    XmlFree(reused);
}

TEST(XmlNodeKernel, CreateKeepsTheLowEightBitsOfTheKind) {
    // 256 sets only the ninth bit, which is dropped when the kind is stored in eight bits, and
    // XmlKindComment is left.
    XmlNode *node = XmlNodeCreate(256 + XmlKindComment);
    EXPECT_EQ(node->nodeType, XmlKindComment);
    XmlFree(node);
}

TEST(XmlNodeKernel, ReleasingElementWithAttributeAndTextRecyclesFourRecords) {
    XmlNode *element = Element("reply", {XmlTextCreate("hi")});
    XmlSetAttribute(element, "ur", "7");
    int freeBefore = XmlNodesFreeListLenght();
    int nodesBefore = XmlNumberOfNodes;
    XmlFree(element);
    // The four are the element, its text, the attribute list and the attribute in it. The copied
    // strings are no records and do not count.
    EXPECT_EQ(XmlNodesFreeListLenght(), freeBefore + 4);
    // XmlNumberOfNodes counts records made, not records in use, so neither the release nor the
    // reuse from the free list changes it.
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore);
    /* Rebuilding the same tree takes the four records back without touching the heap. */
    element = Element("reply", {XmlTextCreate("hi")});
    XmlSetAttribute(element, "ur", "7");
    EXPECT_EQ(XmlNodesFreeListLenght(), freeBefore);
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore);
    XmlFree(element);
}

TEST(XmlNodeKernel, FreeOfAMiddleChildKeepsItsNeighboursLinked) {
    XmlNode *a = XmlElementCreate("a");
    XmlNode *b = XmlElementCreate("b");
    XmlNode *c = XmlElementCreate("c");
    XmlNode *parent = Element("p", {a, b, c});
    // A child can be released while it is still linked, and its neighbours and parent are mended.
    // The three releases take a middle child, a first child and a sole child, which need different
    // links changed.
    XmlFree(b);
    EXPECT_EQ(Children(parent), "a,c");
    EXPECT_EQ(parent->firstChild, a);
    EXPECT_EQ(parent->lastChild, c);
    XmlFree(a);
    EXPECT_EQ(Children(parent), "c");
    XmlFree(c);
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(parent->lastChild, nullptr);
    XmlFree(parent);
    // Null is accepted and does nothing.
    XmlFree(nullptr);
}

TEST(XmlNodeKernel, FreeReleasesDeepAndLongTreesWithoutRecursion) {
    XmlNode *root = XmlElementCreate("root");
    XmlNode *node = root;
    for (int depth = 0; depth < 200000; depth++) {
        node = XmlAppendChild(node, XmlElementCreate("d"));
        // Each level holds a text beside the next element, so the tree is wide as well as deep. It
        // comes to 2 * 200000 + 1 = 400001 records with the root, all of which must reach the free
        // list.
        XmlAppendChild(node, XmlTextCreate("t"));
    }
    int freeBefore = XmlNodesFreeListLenght();
    XmlFree(root);
    EXPECT_EQ(XmlNodesFreeListLenght(), freeBefore + 1 + 2 * 200000);
}

TEST(XmlNodeKernel, FreeChildrenReleasesEveryChildAndKeepsTheCursor) {
    XmlNode *parent = Element("p", {XmlElementCreate("a"), Element("b", {XmlTextCreate("x")})});
    XmlNode *cursor = parent->nextNode;
    int freeBefore = XmlNodesFreeListLenght();
    XmlFreeChildren(parent);
    // Three records: the elements a and b, and the text inside b.
    EXPECT_EQ(XmlNodesFreeListLenght(), freeBefore + 3);
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(parent->lastChild, nullptr);
    // The cursor is compared as an address and not followed. It stays as it was although the
    // children are gone, so a new walk has to set nextNode first.
    EXPECT_EQ(parent->nextNode, cursor);
    // A parent that has no children left is accepted, and so is null.
    XmlFreeChildren(parent);
    XmlFreeChildren(nullptr);
    XmlFree(parent);
}

TEST(XmlNodeKernel, FreeContentLeavesTheRecordReusable) {
    XmlNode *element = Element("a", {XmlTextCreate("x")});
    XmlSetAttribute(element, "k", "v");
    // The strings, children and attributes go, but the record itself stays with the caller. The
    // pointers and the nameToFree flag must be cleared here, because XmlFree below goes by them.
    XmlFreeContent(element);
    EXPECT_EQ(element->firstChild, nullptr);
    EXPECT_EQ(element->attributes, nullptr);
    EXPECT_EQ(element->nameToFree, 0u);
    XmlFree(element); /* nothing is released twice */
}

TEST(XmlNodeKernel, RemoveChildUnlinksFromParentAndSiblings) {
    XmlNode *a = XmlElementCreate("a");
    XmlNode *b = XmlElementCreate("b");
    XmlNode *c = XmlElementCreate("c");
    XmlNode *parent = Element("p", {a, b, c});
    // The last, then the first, then the sole remaining child is removed, so that both ends of the
    // parent's list get changed. A removed node belongs to the caller again, which is why all of
    // them are released one by one at the end.
    EXPECT_EQ(XmlRemoveChild(c), c);
    EXPECT_EQ(Children(parent), "a,b");
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(c->previousSibling, nullptr);
    EXPECT_EQ(XmlRemoveChild(a), a);
    EXPECT_EQ(Children(parent), "b");
    EXPECT_EQ(a->nextSibling, nullptr);
    XmlRemoveChild(b);
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(parent->lastChild, nullptr);

    /* Without a parent nothing is touched, not even the sibling links. */
    a->nextSibling = c;
    EXPECT_EQ(XmlRemoveChild(a), a);
    EXPECT_EQ(a->nextSibling, c);
    // The link was planted for the check above. It is taken out again because a and c are released
    // separately.
    a->nextSibling = nullptr;

    /* An attribute list leaves its owner but keeps pointing at it. */
    XmlSetAttribute(parent, "k", "v");
    XmlNode *list = parent->attributes;
    EXPECT_EQ(XmlRemoveChild(list), list);
    EXPECT_EQ(parent->attributes, nullptr);
    EXPECT_EQ(list->parent, parent);
    // The list comes before the parent because it still points at it, and the parent has to exist
    // while the list is released. The parent's attributes field is already null, so the list is
    // not released a second time with it.
    for (XmlNode *node : {a, b, c, list, parent}) {
        XmlFree(node);
    }
}

TEST(XmlNodeKernel, ReplaceNameAndValueStoreOwnedCopies) {
    XmlNode *element = XmlElementCreate("old");
    EXPECT_EQ(XmlReplaceName(element, "new"), element);
    EXPECT_STREQ(element->name, "new");
    EXPECT_EQ(element->nameToFree, 1u);

    XmlNode *text = XmlTextCreate("x");
    // A text starts with the constant name "#text", which it does not own. The replacement must
    // differ both from that constant and from the caller's array, and must set nameToFree so that
    // the copy is released with the node.
    const char *constantName = text->name;
    char name[] = "renamed";
    XmlReplaceName(text, name);
    EXPECT_STREQ(text->name, "renamed");
    EXPECT_NE(text->name, name);
    EXPECT_NE(text->name, constantName);
    EXPECT_EQ(text->nameToFree, 1u);

    EXPECT_EQ(XmlReplaceValue(text, "y"), text);
    EXPECT_STREQ(text->value, "y");
    EXPECT_EQ(text->valueToFree, 1u);
    // A text made from null has a constant empty value with valueToFree 0. Replacing it must not
    // release that constant, and must turn the flag on for the new copy.
    XmlNode *empty = XmlTextCreate(nullptr);
    XmlReplaceValue(empty, "z");
    EXPECT_STREQ(empty->value, "z");
    EXPECT_EQ(empty->valueToFree, 1u);
    XmlFree(element);
    XmlFree(text);
    XmlFree(empty);
}

TEST(XmlNodeKernel, TraceLevelAboveTwentyTurnsPurifyModeOnForGood) {
    // Both settings hold for the whole process, so they are saved here and restored at the end, or
    // later tests would run in purify mode.
    int savedPurify = XmlPurifyMode;
    int savedTrace = SeltoTraceLevel;
    XmlPurifyMode = 0;
    // Above 20 the excess becomes the trace level: 25 gives 25 - 20 = 5. The return value is the
    // argument, not the level stored.
    EXPECT_EQ(XmlSetTraceLevel(25), 25);
    EXPECT_EQ(SeltoTraceLevel, 5);
    EXPECT_EQ(XmlPurifyMode, 1);
    // 20 is the edge: it is stored unchanged and does not turn purify mode on by itself. The mode
    // stays 1 from the call before, since a lower level does not turn it off.
    EXPECT_EQ(XmlSetTraceLevel(20), 20);
    EXPECT_EQ(SeltoTraceLevel, 20);
    EXPECT_EQ(XmlPurifyMode, 1);
    // Cleared by hand, to show that a level of 3 leaves the mode at 0 as well.
    XmlPurifyMode = 0;
    XmlSetTraceLevel(3);
    EXPECT_EQ(SeltoTraceLevel, 3);
    EXPECT_EQ(XmlPurifyMode, 0);
    XmlPurifyMode = savedPurify;
    SeltoTraceLevel = savedTrace;
}

TEST(XmlNodeKernel, PurifyModeGivesRecordsBackToTheHeap) {
    int savedPurify = XmlPurifyMode;
    XmlNode *node = XmlTextCreate("x");
    // Measured after the node was created, because creating it may itself take a record from the
    // free list.
    int freeListBefore = XmlNodesFreeListLenght();
    int freedBefore = XmlNumberOfFreeNodes;
    XmlPurifyMode = 1;
    XmlFree(node);
    // In purify mode a released record is counted as freed and does not join the free list, whose
    // length therefore stands still.
    EXPECT_EQ(XmlNumberOfFreeNodes, freedBefore + 1);
    EXPECT_EQ(XmlNodesFreeListLenght(), freeListBefore);

    /* Purify mode needs SeltoTest as well. */
    SeltoTest = 0;
    node = XmlTextCreate("x");
    freeListBefore = XmlNodesFreeListLenght();
    // XmlPurifyMode is still 1 here, yet the record goes to the free list because SeltoTest is 0.
    XmlFree(node);
    EXPECT_EQ(XmlNodesFreeListLenght(), freeListBefore + 1);
    SeltoTest = 1;
    XmlPurifyMode = savedPurify;
}

/* Records carved from blocks before purify mode went on are given back all the same, whole
 * blocks of them included, and the blocks still serve afterwards. */
TEST(XmlNodeKernel, PurifyModeGivesBackRecordsMadeBeforeIt) {
    // With the records that were already free put aside, the ones below are carved from blocks,
    // and the free list can be expected to be null after the release.
    FreeListAside aside(XmlNodesFreeList);
    const int savedPurify = XmlPurifyMode;
    XmlPurifyMode = 0;
    constexpr int count = 200000; /* several blocks */
    XmlNode *parent = XmlElementCreate("p");
    for (int i = 0; i < count; i++) {
        // A text made from null uses constants for its name and its value, so the loop makes
        // records and no string copies.
        XmlAppendChild(parent, XmlTextCreate(nullptr));
    }
    const int freedBefore = XmlNumberOfFreeNodes;
    XmlPurifyMode = 1;
    XmlFree(parent);
    // The texts and their parent: 200001 records.
    EXPECT_EQ(XmlNumberOfFreeNodes, freedBefore + count + 1);
    EXPECT_EQ(XmlNodesFreeList, nullptr);
    XmlPurifyMode = 0;
    XmlNode *again = XmlElementCreate("q");
    ASSERT_NE(again, nullptr);
    XmlAppendChild(again, XmlTextCreate("t"));
    // Writing the new tree out reads its records back, which shows that the blocks still give
    // usable ones after so many were given back.
    EXPECT_STREQ(XmlToString(again), "<q>t</q>");
    XmlFree(again);
    XmlPurifyMode = savedPurify;
}

/* Room made ahead serves the records created next, counted as they are handed out; asking for
 * no more than there is makes nothing. Records that are heap blocks of their own get no room. */
TEST(XmlNodeKernel, ReserveMakesRoomThatTheNextRecordsComeFrom) {
    FreeListAside aside(XmlNodesFreeList);
    const int savedPurify = XmlPurifyMode;
    XmlPurifyMode = 0;
    constexpr size_t count = 100000; /* several blocks */
    // Asking for no room at all makes none, so the result is just the number of records that can
    // be had now.
    const size_t before = XmlNodeReserve(0, 1);
    const size_t room = XmlNodeReserve(before + count, 4);
    // Under AddressSanitizer each record is a heap block of its own, so there is no room to make
    // ahead and the answer is 0.
    if (SeltoAddressSanitized) {
        EXPECT_EQ(room, 0u);
    } else {
        EXPECT_GE(room, before + count);
        EXPECT_EQ(XmlNodeReserve(room, 4), room);
    }
    const int nodesBefore = XmlNumberOfNodes;
    XmlNode *parent = XmlElementCreate("p");
    // Counting starts at 1 because the parent is the first of the records: it and 99999 texts make
    // 100000.
    for (size_t i = 1; i < count; i++) {
        XmlAppendChild(parent, XmlTextCreate(nullptr));
    }
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore + static_cast<int>(count));
    if (!SeltoAddressSanitized) {
        // The room has shrunk by exactly the records handed out, so they came out of it and not
        // from new blocks.
        EXPECT_EQ(XmlNodeReserve(0, 1), room - count);
    }
    XmlFree(parent);
    XmlPurifyMode = 1;
    // Purify mode also makes records heap blocks of their own, so the request is answered with 0
    // whatever its size.
    EXPECT_EQ(XmlNodeReserve(count, 4), 0u);
    XmlPurifyMode = savedPurify;
}

/* When the heap refuses a block, the room is what was made before it, and nothing is reported. */
TEST(XmlNodeKernel, ReserveStopsQuietlyWhereTheHeapRefuses) {
    if (!TEST_SUPPORT_CAN_FAIL_MALLOC) {
        GTEST_SKIP() << "allocation faults are not injected under the sanitizers";
    }
    ExceptRecorder recorder;
    const size_t before = XmlNodeReserve(0, 1);
    // Blocks are 2 MiB, so dividing by the size of a record gives slightly more than a block
    // really holds. The bounds below leave room for that.
    const size_t perBlock = (size_t{2} << 20) / sizeof(XmlNode); /* about: a block's header */
    // The size limit of 1 MiB keeps small allocations out of the count. Two blocks are granted and
    // the third is refused, though ten blocks' worth of records is asked for.
    FailLargeAllocationAfter(2, size_t{1} << 20);
    const size_t room = XmlNodeReserve(before + 10 * perBlock, 2);
    StopFailingAllocations();
    // Two blocks give a little under 2 * perBlock new records, which lies between the bounds of
    // one and three.
    EXPECT_GT(room, before + perBlock);
    EXPECT_LT(room, before + 3 * perBlock);
    EXPECT_EQ(XmlNodeReserve(0, 1), room);
    // Room is made ahead for speed and can be done without, so a refusal here is no error. A
    // record that cannot be created is reported, as the tests of the exhausted heap show.
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(XmlNodeKernel, InternalDumpPrintsTheCounters) {
    int savedPurify = XmlPurifyMode;
    // The expected text is put together from the live counters, because their values depend on the
    // tests that ran before.
    std::string expected = "\n======================== XML Dump  ====================\n"
                           "   #nodes : " +
                           std::to_string(XmlNumberOfNodes) +
                           " (total) : " + std::to_string(XmlNodesFreeListLenght()) +
                           " (free list)\n" + std::string(53, '-') + "\n";
    testing::internal::CaptureStdout();
    XmlInternalDump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    // In purify mode the second figure is the number of records freed and no longer the length of
    // the free list, and its label changes from "(free list)" to "(free)".
    XmlPurifyMode = 1;
    expected = "\n======================== XML Dump  ====================\n"
               "   #nodes : " +
               std::to_string(XmlNumberOfNodes) +
               " (total) : " + std::to_string(XmlNumberOfFreeNodes) + " (free)\n" +
               std::string(53, '-') + "\n";
    testing::internal::CaptureStdout();
    XmlInternalDump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    XmlPurifyMode = savedPurify;
}

TEST(XmlNodeKernel, KernelInitResetsTheModule) {
    FreeListAside aside(XmlNodesFreeList);
    // The counters are saved because XmlKernelInit sets them to zero, and they are put back at the
    // end so that they match the records that exist.
    int savedNodes = XmlNumberOfNodes;
    int savedFreed = XmlNumberOfFreeNodes;
    XmlNode *node = XmlTextCreate("x");
    XmlFree(node);
    // The free list is forgotten, not released: the record just freed still exists and is put back
    // by hand below. The list put aside above keeps the other free records out of reach of this
    // call.
    XmlKernelInit();
    EXPECT_EQ(XmlFirstCall, 0);
    EXPECT_EQ(XmlNumberOfNodes, 0);
    EXPECT_EQ(XmlNumberOfFreeNodes, 0);
    EXPECT_EQ(XmlNodesFreeList, nullptr);
    XmlNodesFreeList = node; /* hand the record back to the aside list */
    XmlNumberOfNodes = savedNodes;
    XmlNumberOfFreeNodes = savedFreed;
}

/* ---- Failure reports ---- */

class XmlNodeFaults : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running. TearDown still runs afterwards.
        if (!TEST_SUPPORT_CAN_FAIL_MALLOC) {
            GTEST_SKIP() << "allocation faults are not injected under the sanitizers";
        }
    }
    // Disarming belongs here and not only in the tests, so that a test left early by an ASSERT
    // does not make allocations fail in the next one.
    void TearDown() override { StopFailingAllocations(); }

    static void ExpectMemoryReport(const ExceptRecorder &recorder) {
        // The number is asserted first because the next line reads the first report, which does
        // not exist in an empty list. One report also means that the failure was not reported a
        // second time further up.
        ASSERT_EQ(recorder.reports().size(), 1u);
        ExpectReport(recorder.reports()[0], "XmlNode", "MA", "memory allocation failed", "", "", 2);
    }
};

/* Fresh records are carved from heap blocks. Each request below finds the heap refusing both a
 * new block and a record alone: records left in the current block are handed out, then the
 * request is reported and gets null, and the counter has counted exactly the records given. */
class XmlNodeExhaustedHeap : public XmlNodeFaults {
  protected:
    // As a member it is set up before the test body and destroyed after TearDown. In between the
    // free list is empty, so a new record has to come from a block or from the heap.
    FreeListAside<XmlNode> aside{XmlNodesFreeList};
    XmlNode *carved = nullptr; /* the records handed out, chained as on a free list */

    /* One request while the heap refuses the block and the record alone. */
    static XmlNode *CreateWithRefusingHeap() {
        // Two refusals: one for a new block, one for the single record that is tried next. They
        // are lifted right after the request, so that other code can allocate again.
        FailAllocations(2);
        XmlNode *record = XmlNodeBasicCreate();
        StopFailingAllocations();
        return record;
    }
    /* Hands out what the current block holds; the number of records. */
    int UseUpTheBlock() {
        int handedOut = 0;
        // While the current block has records left, the armed failures are not reached. The first
        // null means that it is used up, and that last request has left one report.
        while (XmlNode *record = CreateWithRefusingHeap()) {
            record->nextSibling = carved;
            carved = record;
            // 2^20 is far more records than a 2 MiB block can hold. The limit ends the loop should
            // the refusals not take effect.
            if (++handedOut > (1 << 20)) {
                ADD_FAILURE() << "records keep coming from a refusing heap";
                break;
            }
        }
        return handedOut;
    }
    void TearDown() override {
        // The records handed out were chained through nextSibling as the free list is, so the
        // chain can be put in its place as it is and none of them is lost.
        XmlNodesFreeList = carved; /* they join the real free list when the aside one returns */
        XmlNodeFaults::TearDown();
    }
};

TEST_F(XmlNodeExhaustedHeap, RecordFromAnExhaustedHeapIsReportedAndNull) {
    ExceptRecorder recorder;
    const int nodesBefore = XmlNumberOfNodes;
    const int handedOut = UseUpTheBlock();
    ExpectMemoryReport(recorder);
    // The request that got null must not be counted, so the difference is exactly the number of
    // records received.
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore + handedOut);
    recorder.clear();
    // The block is known to be empty now, so this single request meets both refusals at once.
    // XmlNodeCreate has to pass the null on and not fill in a record that is not there.
    FailAllocations(2);
    EXPECT_EQ(XmlNodeCreate(XmlKindElement), nullptr);
    ExpectMemoryReport(recorder);
}

TEST_F(XmlNodeExhaustedHeap, ARecordAloneIsTakenWhenNoBlockCanBeHad) {
    ExceptRecorder recorder;
    UseUpTheBlock();
    recorder.clear();
    FailAllocationAfter(0); /* the block is refused, the record alone is not */
    XmlNode *alone = XmlNodeBasicCreate();
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(recorder.reports().empty());
    // Chained with the others, so that TearDown puts this record on the free list too.
    alone->nextSibling = carved;
    carved = alone;
}

TEST_F(XmlNodeFaults, FailedCopiesAreReported) {
    struct Case {
        const char *what;
        XmlNode *(*run)();
    };
    const Case cases[] = {
        {"element tag", [] { return XmlElementCreate("tag"); }},
        {"text", [] { return static_cast<XmlNode *>(XmlTextCreate("text")); }},
        {"attribute name", [] { return XmlAttributeCreate("n", "v"); }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ExceptRecorder recorder;
        XmlNode *warm = XmlNodeCreate(XmlKindText); /* make sure a record waits on the free list */
        // With this record waiting, the creator under test needs no memory for its node. The first
        // allocation it makes is the string copy, and that is the one the next line makes fail.
        XmlFree(warm);
        FailAllocationAfter(0);
        XmlNode *node = testCase.run();
        // One report is expected for the attribute too, although it copies two strings: the
        // failure hits the first copy only.
        ExpectMemoryReport(recorder);
        // A failed copy costs the node its string and not its existence, so the caller still gets
        // a node and has to release it.
        ASSERT_NE(node, nullptr);
        XmlFree(node);
    }
}

TEST_F(XmlNodeFaults, FailedReplacementLeavesNoReleasedString) {
    XmlNode *element = XmlElementCreate("a");
    XmlSetAttribute(element, "k", "v");
    ExceptRecorder recorder;
    FailAllocationAfter(0);
    XmlReplaceName(element, "b");
    ExpectMemoryReport(recorder);
    // The old string is already gone when the copy fails. Pointer and flag must both be cleared,
    // or the release at the end would free the old string again.
    EXPECT_EQ(element->name, nullptr);
    EXPECT_EQ(element->nameToFree, 0u);
    recorder.clear();
    XmlNode *text = XmlTextCreate("x");
    FailAllocationAfter(0);
    XmlReplaceValue(text, "y");
    ExpectMemoryReport(recorder);
    EXPECT_EQ(text->value, nullptr);
    EXPECT_EQ(text->valueToFree, 0u);
    recorder.clear();
    FailAllocationAfter(0);
    // The attribute "k" exists already and is reused, so the refused allocation is the copy of its
    // new value.
    XmlSetAttribute(element, "k", "w");
    ExpectMemoryReport(recorder);
    XmlFree(element);
    XmlFree(text);
}

TEST(XmlNodeKernelDeath, MemoryReportEndsTheProgramUnderTheDefaultAction) {
    if (!TEST_SUPPORT_CAN_FAIL_MALLOC) {
        GTEST_SKIP() << "allocation faults are not injected under the sanitizers";
    }
    // The statement runs in a child process, so the dropped free list and the armed failures do
    // not reach the other tests. No ExceptRecorder is active here, so the report takes its default
    // action: the message, then exit code 1.
    EXPECT_EXIT(
        {
            XmlNodesFreeList = nullptr;
            for (;;) { /* through the current block, to the request the heap refuses */
                // Armed anew on each turn, since the two refusals have to be waiting when the
                // block runs out, and that turn is not known beforehand. The loop has no other way
                // out than the report.
                FailAllocations(2);
                XmlNodeCreate(XmlKindElement);
            }
        },
        testing::ExitedWithCode(1), "\\*\\*\\* XmlNode: MA : memory allocation failed");
}

/* ==== Tree structure and navigation ========================================================= */

TEST(XmlTree, WalkOfAChildlessNodeEndsAtOnce) {
    XmlNode *parent = XmlElementCreate("p");
    parent->nextNode = parent->firstChild;
    // The cursor was set to the null firstChild, and a null cursor is what ends a walk, so no
    // special case is needed for an empty parent.
    EXPECT_EQ(XmlNextNode(parent), nullptr);
    XmlFree(parent);
}

TEST(XmlTree, WalkMayFreeTheChildItWasHanded) {
    XmlNode *parent =
        Element("p", {XmlElementCreate("a"), XmlElementCreate("b"), XmlElementCreate("c")});
    std::string visited;
    parent->nextNode = parent->firstChild;
    for (XmlNode *child; (child = XmlNextNode(parent)) != nullptr;) {
        visited += child->name;
        // The child may go here because XmlNextNode has moved the cursor on to the following
        // sibling before returning it. After the last child the cursor is null and the parent is
        // empty.
        XmlFree(child);
    }
    EXPECT_EQ(visited, "abc");
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(parent->lastChild, nullptr);
    XmlFree(parent);
}

TEST(XmlTree, AppendSetsTheCursorOnlyOfAnEmptyNode) {
    XmlNode *parent = XmlElementCreate("p");
    XmlNode *a = XmlAppendChild(parent, XmlElementCreate("a"));
    // Appending to a parent without children also points its cursor at the new child, so a first
    // walk works without setting nextNode.
    EXPECT_EQ(parent->nextNode, a);
    EXPECT_EQ(XmlNextNode(parent), a);
    EXPECT_EQ(XmlNextNode(parent), nullptr);
    /* The walk has ended; a later append does not revive it. */
    XmlAppendChild(parent, XmlElementCreate("b"));
    EXPECT_EQ(XmlNextNode(parent), nullptr);
    // Children follows the sibling links and not the cursor, so it sees b, which the ended walk
    // does not.
    EXPECT_EQ(Children(parent), "a,b");
    // Null on either side gives null and changes nothing: a stays a child of its parent and is
    // released with it.
    EXPECT_EQ(XmlAppendChild(nullptr, a), nullptr);
    EXPECT_EQ(XmlAppendChild(parent, nullptr), nullptr);
    XmlFree(parent);
}

TEST(XmlTree, InsertBeforeAndAfter) {
    XmlNode *b = XmlElementCreate("b");
    XmlNode *parent = Element("p", {b});
    // Inserting in front of the first child has to move the parent's firstChild, and inserting
    // behind the last one, below, its lastChild. The later inserts of "c" in the middle and "0" in
    // front of a give the order 0,a,b,c,d.
    XmlNode *a = XmlInsertBefore(b, XmlElementCreate("a"));
    EXPECT_EQ(parent->firstChild, a);
    XmlNode *d = XmlInsertAfter(b, XmlElementCreate("d"));
    EXPECT_EQ(parent->lastChild, d);
    XmlInsertAfter(b, XmlElementCreate("c"));
    XmlInsertBefore(a, XmlElementCreate("0"));
    EXPECT_EQ(Children(parent), "0,a,b,c,d");
    EXPECT_EQ(XmlInsertAfter(nullptr, b), nullptr);
    EXPECT_EQ(XmlInsertBefore(b, nullptr), nullptr);
    EXPECT_EQ(Walk(parent), "0,a,b,c,d");
    XmlFree(parent);
}

TEST(XmlTree, InsertBeforeDoesNotMoveAStandingCursor) {
    XmlNode *b = XmlElementCreate("b");
    XmlNode *parent = Element("p", {b});
    parent->nextNode = b;
    XmlInsertBefore(b, XmlElementCreate("a"));
    // The cursor stood on b before a was put in front of it, so this walk hands out b and ends
    // without having seen a.
    EXPECT_EQ(XmlNextNode(parent), b);
    EXPECT_EQ(XmlNextNode(parent), nullptr);
    XmlFree(parent);
}

TEST(XmlTree, InsertWithoutParentLinksOnlyTheTwoNodes) {
    XmlNode *a = XmlElementCreate("a");
    XmlNode *b = XmlInsertAfter(a, XmlElementCreate("b"));
    EXPECT_EQ(a->nextSibling, b);
    EXPECT_EQ(b->previousSibling, a);
    EXPECT_EQ(b->nextSibling, nullptr);
    EXPECT_EQ(b->parent, nullptr);
    XmlNode *z = XmlInsertBefore(a, XmlElementCreate("z"));
    EXPECT_EQ(a->previousSibling, z);
    EXPECT_EQ(z->nextSibling, a);
    EXPECT_EQ(z->parent, nullptr);
    for (XmlNode *node : {a, b, z}) {
        // The links are cleared by hand because a node without a parent is not unlinked from its
        // neighbours, and the three are released one by one.
        node->previousSibling = node->nextSibling = nullptr;
        XmlFree(node);
    }
}

TEST(XmlTree, AddFirstChild) {
    XmlNode *parent = XmlElementCreate("p");
    XmlNode *b = XmlAddFirstChild(parent, XmlElementCreate("b"));
    EXPECT_EQ(parent->nextNode, b);
    XmlAddFirstChild(parent, XmlElementCreate("a"));
    EXPECT_EQ(Children(parent), "a,b");
    XmlNode *orphan = XmlElementCreate("o");
    // The refused node is not taken over: it still belongs to the caller, who releases it below.
    EXPECT_EQ(XmlAddFirstChild(nullptr, orphan), nullptr);
    XmlFree(orphan);
    XmlFree(parent);
}

TEST(XmlTree, ReplaceChildTakesThePlaceOfTheOldChild) {
    struct Case {
        int replaced;
        const char *expected;
    };
    // The index picks the first, the middle and the last child, so that the parent's firstChild,
    // neither end, and its lastChild have to change in turn.
    for (const Case &testCase : {Case{0, "n,b,c"}, Case{1, "a,n,c"}, Case{2, "a,b,n"}}) {
        XmlNode *parent =
            Element("p", {XmlElementCreate("a"), XmlElementCreate("b"), XmlElementCreate("c")});
        XmlNode *old = parent->firstChild;
        for (int index = 0; index < testCase.replaced; index++) {
            old = old->nextSibling;
        }
        XmlNode *replacement = XmlElementCreate("n");
        EXPECT_EQ(XmlReplaceChild(old, replacement), replacement);
        EXPECT_EQ(Children(parent), testCase.expected);
        // The old child comes back with no links at all and belongs to the caller, so it is
        // released apart from the parent.
        EXPECT_EQ(old->parent, nullptr);
        EXPECT_EQ(old->previousSibling, nullptr);
        EXPECT_EQ(old->nextSibling, nullptr);
        XmlFree(old);
        XmlFree(parent);
    }
    // For a sole child both ends of the parent's list have to move to the replacement at once.
    XmlNode *only = XmlElementCreate("only");
    XmlNode *parent = Element("p", {only});
    XmlReplaceChild(only, XmlElementCreate("n"));
    EXPECT_EQ(Children(parent), "n");
    XmlFree(only);
    XmlFree(parent);
}

TEST(XmlTree, ReplaceChildDetachesTheReplacementFirst) {
    XmlNode *old = XmlElementCreate("old");
    XmlNode *parent = Element("p", {old});
    XmlNode *moved = XmlElementCreate("moved");
    XmlNode *other = Element("o", {XmlElementCreate("x"), moved});
    // The replacement is taken out of its former parent before it is linked in. Otherwise it would
    // stand in the child lists of both `other` and `parent`.
    XmlReplaceChild(old, moved);
    EXPECT_EQ(Children(parent), "moved");
    EXPECT_EQ(Children(other), "x");

    /* An old child without parent: the replacement leaves its parent and nothing else happens. */
    XmlNode *loner = XmlElementCreate("loner");
    XmlNode *y = XmlAppendChild(other, XmlElementCreate("y"));
    // The replacement is returned although it was not put anywhere. It has lost its parent all the
    // same, so the caller has to release it, as the loop below does.
    EXPECT_EQ(XmlReplaceChild(loner, y), y);
    EXPECT_EQ(Children(other), "x");
    EXPECT_EQ(y->parent, nullptr);
    EXPECT_EQ(loner->nextSibling, nullptr);
    for (XmlNode *node : {old, parent, other, loner, y}) {
        XmlFree(node);
    }
}

TEST(XmlTree, FreeNodeInTreeSplicesTheChildrenIntoItsPlace) {
    XmlNode *x = XmlElementCreate("x");
    XmlNode *b = Element("b", {x, XmlElementCreate("y")});
    XmlSetAttribute(b, "k", "v");
    XmlNode *parent = Element("p", {XmlElementCreate("a"), b, XmlElementCreate("c")});
    // b and its attributes are released while its children move up into the gap in their order.
    // The result is the first of them, x, from which a caller can go on with the changed list.
    EXPECT_EQ(XmlFreeNodeInTree(b), x);
    EXPECT_EQ(Children(parent), "a,x,y,c");

    /* First child: the children go to the front. */
    XmlNode *first = Element("f", {XmlElementCreate("f1"), XmlElementCreate("f2")});
    XmlAddFirstChild(parent, first);
    EXPECT_EQ(Text(XmlFreeNodeInTree(first)->name), "f1");
    EXPECT_EQ(Children(parent), "f1,f2,a,x,y,c");

    /* Childless: released, null returned. */
    int freeBefore = XmlNodesFreeListLenght();
    EXPECT_EQ(XmlFreeNodeInTree(parent->firstChild), nullptr);
    // f1 has neither children nor attributes, so exactly one record comes back.
    EXPECT_EQ(XmlNodesFreeListLenght(), freeBefore + 1);
    EXPECT_EQ(Children(parent), "f2,a,x,y,c");
    EXPECT_EQ(XmlFreeNodeInTree(nullptr), nullptr);
    XmlFree(parent);
}

TEST(XmlTree, FreeNodeInTreeWithoutParentKeepsTheChildrenAsAChain) {
    XmlNode *lone = Element("lone", {XmlElementCreate("x"), XmlElementCreate("y")});
    // Without a parent there is no list to move the children into. They stay linked to each other,
    // and the caller owns both and must keep the returned first one to reach the rest.
    XmlNode *x = XmlFreeNodeInTree(lone);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->name, "x");
    ASSERT_NE(x->nextSibling, nullptr);
    XmlNode *y = x->nextSibling;
    EXPECT_STREQ(y->name, "y");
    EXPECT_EQ(y->previousSibling, x);
    EXPECT_EQ(y->nextSibling, nullptr);
    EXPECT_EQ(x->parent, nullptr);
    // The link between the two is cut before they are released one at a time.
    x->nextSibling = y->previousSibling = nullptr;
    XmlFree(x);
    XmlFree(y);
}

TEST(XmlTree, GetFirstChildByTagNameUsesTheCursor) {
    XmlNode *text = XmlTextCreate("t");
    XmlNode *b = XmlElementCreate("b");
    XmlNode *parent = Element("p", {XmlElementCreate("a"), text, b, XmlElementCreate("b")});
    EXPECT_EQ(XmlGetFirstChildByTagName(parent, "b"), b);
    // The lookup uses the parent's cursor and leaves it behind the match, here on the second b, so
    // that XmlNextNode would go on from there.
    EXPECT_EQ(parent->nextNode, b->nextSibling);
    // The text stands before b and is still found, so a lookup starts again at the first child and
    // not at the cursor.
    EXPECT_EQ(XmlGetFirstChildByTagName(parent, "#text"), text);
    // Tags are compared with their case. A lookup without a match has run through all the children
    // and leaves the cursor null.
    EXPECT_EQ(XmlGetFirstChildByTagName(parent, "B"), nullptr);
    EXPECT_EQ(parent->nextNode, nullptr);
    // The sibling lookup begins after the node it is given: from the first b it finds the second,
    // and from the second nothing.
    EXPECT_EQ(XmlGetNextSiblingByTagName(b, "b"), b->nextSibling);
    EXPECT_EQ(XmlGetNextSiblingByTagName(b->nextSibling, "b"), nullptr);
    EXPECT_EQ(XmlGetNextSiblingByTagName(parent->firstChild, "a"), nullptr);
    XmlFree(parent);
}

TEST(XmlTree, Length) {
    XmlNode *two = Element("p", {XmlElementCreate("a"), XmlTextCreate("b")});
    XmlNode *none = XmlElementCreate("p");
    // For a text the length is that of its value, 3 for "abc", and not a number of children.
    XmlNode *text = XmlTextCreate("abc");
    EXPECT_EQ(XmlLength(two), 2);
    // Counting is a cursor walk too, so it leaves the cursor null. Code that walks the children
    // must not call it halfway.
    EXPECT_EQ(two->nextNode, nullptr);
    EXPECT_EQ(XmlLenght(none), 0);
    EXPECT_EQ(XmlLength(text), 3);
    for (XmlNode *node : {two, none, text}) {
        XmlFree(node);
    }
}

TEST(XmlTree, LookupAndCountLeaveTheCursorAsACursorWalk) {
    XmlNode *parent = XmlElementCreate("p");
    XmlNode *a = XmlAppendChild(parent, XmlElementCreate("a"));
    XmlNode *b = XmlAppendChild(parent, XmlElementCreate("b"));
    XmlNode *c = XmlAppendChild(parent, XmlElementCreate("b"));
    EXPECT_EQ(XmlGetFirstChildByTagName(parent, "b"), b);
    EXPECT_EQ(parent->nextNode, c);
    EXPECT_EQ(XmlGetFirstChildByTagName(parent, "a"), a);
    EXPECT_EQ(parent->nextNode, b);
    EXPECT_EQ(XmlGetFirstChildByTagName(parent, "x"), nullptr);
    EXPECT_EQ(parent->nextNode, nullptr);
    // The cursor is put on a first, so that the null found after counting comes from the count and
    // not from the failed lookup above.
    parent->nextNode = a;
    EXPECT_EQ(XmlLenght(parent), 3);
    EXPECT_EQ(parent->nextNode, nullptr);
    XmlFree(parent);
}

/* ==== Elements, text and attributes ========================================================= */

TEST(XmlElement, CreateCopiesTheTag) {
    char tag[] = "sentence";
    XmlNode *element = XmlElementCreate(tag);
    EXPECT_EQ(element->nodeType, XmlKindElement);
    EXPECT_EQ(element->subType, 1);
    EXPECT_STREQ(element->name, "sentence");
    EXPECT_NE(element->name, tag);
    EXPECT_EQ(element->nameToFree, 1u);
    EXPECT_EQ(element->firstChild, nullptr);
    EXPECT_EQ(element->attributes, nullptr);
    XmlFree(element);
}

TEST(XmlElement, TextCreate) {
    XmlText *text = XmlTextCreate("hi");
    EXPECT_EQ(text->nodeType, XmlKindText);
    // The name of a text is a constant shared by such nodes, hence nameToFree 0, whereas the value
    // is a copy the node owns.
    EXPECT_STREQ(text->name, "#text");
    EXPECT_STREQ(text->value, "hi");
    EXPECT_EQ(text->valueToFree, 1u);
    EXPECT_EQ(text->nameToFree, 0u);
    XmlText *empty = XmlTextCreate(nullptr);
    EXPECT_STREQ(empty->value, "");
    // Without a value the text points at a constant "" and not at null, so it can be read without
    // a check and must not be freed.
    EXPECT_EQ(empty->valueToFree, 0u);
    EXPECT_EQ(empty->nameToFree, 0u);
    XmlFree(text);
    XmlFree(empty);
}

TEST(XmlElement, LeafCreate) {
    XmlLeaf *leaf = XmlLeafCreate("a", "x");
    EXPECT_STREQ(leaf->name, "a");
    ASSERT_NE(leaf->firstChild, nullptr);
    EXPECT_EQ(leaf->firstChild, leaf->lastChild);
    EXPECT_EQ(leaf->firstChild->nodeType, XmlKindText);
    EXPECT_STREQ(XmlLeafText(leaf), "x");
    XmlLeaf *bare = XmlLeafCreate("a", nullptr);
    EXPECT_EQ(bare->nodeType, XmlKindElement);
    EXPECT_EQ(bare->firstChild, nullptr);
    // Either part may be missing: without a text the result is a bare element, without a tag a
    // text node, and with neither null.
    XmlLeaf *text = XmlLeafCreate(nullptr, "x");
    EXPECT_EQ(text->nodeType, XmlKindText);
    EXPECT_STREQ(text->value, "x");
    EXPECT_EQ(XmlLeafCreate(nullptr, nullptr), nullptr);
    for (XmlNode *node : {leaf, bare, text}) {
        XmlFree(node);
    }
}

TEST(XmlElement, IsLeaf) {
    struct Case {
        const char *what;
        XmlNode *node;
        bool leaf;
    };
    const Case cases[] = {
        {"one text child", XmlLeafCreate("a", "x"), true},
        {"no children", XmlElementCreate("a"), false},
        {"text then element", Element("a", {XmlTextCreate("x"), XmlElementCreate("b")}), false},
        {"only an element", Element("a", {XmlElementCreate("b")}), false},
        {"a text node", XmlTextCreate("x"), false},
    };
    for (const Case &testCase : cases) {
        // The function returns the node itself for a leaf and null otherwise, not a truth value. A
        // leaf has exactly one child, and that child is a text.
        EXPECT_EQ(XmlIsLeaf(testCase.node), testCase.leaf ? testCase.node : nullptr)
            << testCase.what;
        XmlFree(testCase.node);
    }
}

TEST(XmlElement, LeafTextAndSetText) {
    XmlNode *bare = XmlElementCreate("a");
    // Null stands both for an element without children and, below, for one whose first child is
    // not a text.
    EXPECT_EQ(XmlLeafText(bare), nullptr);
    XmlNode *nested = Element("a", {XmlElementCreate("b")});
    EXPECT_EQ(XmlLeafText(nested), nullptr);

    XmlLeaf *leaf = XmlLeafCreate("occ", "3");
    EXPECT_EQ(XmlLeafSetText(leaf, "4"), leaf);
    EXPECT_STREQ(XmlLeafText(leaf), "4");
    // The count stays 1, so the new text took the place of the old one and was not added to it.
    EXPECT_EQ(XmlLength(leaf), 1);
    XmlLeafSetText(bare, "new");
    EXPECT_STREQ(XmlLeafText(bare), "new");

    /* Several children: the first goes, the new text comes last. */
    XmlNode *several = Element("s", {XmlTextCreate("1"), XmlElementCreate("e")});
    XmlLeafSetText(several, "2");
    EXPECT_EQ(Children(several), "e,#text");
    EXPECT_STREQ(several->lastChild->value, "2");
    for (XmlNode *node : {bare, nested, leaf, several}) {
        XmlFree(node);
    }
}

TEST(XmlElement, GetFirstTextSearchesDepthFirstThenFollowingSiblings) {
    XmlNode *element = Element("a", {Element("b", {XmlElementCreate("c")}), XmlTextCreate("t")});
    // The branch through b ends at c without a text, so the search has to climb back and go on
    // with b's sibling.
    EXPECT_STREQ(XmlGetFirstText(element), "t");
    XmlNode *empty = XmlElementCreate("e");
    XmlNode *parent = Element("p", {empty, Element("s", {XmlLeafCreate("v", "sib")})});
    // The search goes on into the siblings after the node it was given: "sib" lies inside s and
    // not below e. A result is therefore no proof that the element itself holds text.
    EXPECT_STREQ(XmlGetFirstText(empty), "sib");
    XmlNode *none = Element("n", {XmlElementCreate("m")});
    XmlSetAttribute(none, "k", "attribute values are not searched");
    EXPECT_EQ(XmlGetFirstText(none), nullptr);
    EXPECT_EQ(XmlGetFirstText(nullptr), nullptr);
    XmlNode *text = XmlTextCreate("self");
    EXPECT_STREQ(XmlGetFirstText(text), "self");
    for (XmlNode *node : {element, parent, none, text}) {
        XmlFree(node);
    }
}

TEST(XmlElement, GetTextContent) {
    XmlNode *comment = XmlNodeCreate(XmlKindComment);
    // The literal can be set directly because valueToFree stays 0, so releasing the node does not
    // try to free it.
    comment->value = const_cast<char *>("c");
    XmlNode *element =
        Element("a", {XmlTextCreate("x"), XmlLeafCreate("b", "y"), comment, XmlTextCreate("z")});
    // The values of texts and comments are joined in document order, x, y, c, z, with nothing in
    // between. The string is made for the caller, who has to free it.
    char *content = XmlGetTextContent(element);
    EXPECT_STREQ(content, "xycz");
    free(content);

    XmlNode *attribute = XmlAttributeCreate("k", "v");
    content = XmlGetTextContent(attribute);
    // An attribute gives an empty string and not its value. This string is made for the caller as
    // well.
    EXPECT_STREQ(content, "");
    free(content);

    XmlNode *text = XmlTextCreate("own");
    // Here the result is the node's own value and no copy, so it must not be freed and ends with
    // the node. A caller has to know the kind of node before deciding about free.
    EXPECT_EQ(XmlGetTextContent(text), text->value);
    EXPECT_EQ(XmlGetTextContent(comment), comment->value);
    XmlNode *list = XmlListAttributesCreate();
    EXPECT_EQ(XmlGetTextContent(list), nullptr);
    EXPECT_EQ(XmlGetTextContent(nullptr), nullptr);
    for (XmlNode *node : {element, attribute, text, list}) {
        XmlFree(node);
    }
}

TEST(XmlElement, TextQueriesWalkDeepTreesWithoutRecursion) {
    XmlNode *root = XmlElementCreate("d");
    XmlNode *node = root;
    for (int depth = 0; depth < 200000; depth++) {
        node = XmlAppendChild(node, XmlElementCreate("d"));
    }
    XmlAppendChild(node, XmlTextCreate("bottom"));
    // This text follows the whole deep branch, so collecting the content has to climb back up all
    // 200000 levels to reach it.
    XmlAppendChild(root, XmlTextCreate("top"));
    EXPECT_STREQ(XmlGetFirstText(root), "bottom");
    char *content = XmlGetTextContent(root);
    EXPECT_STREQ(content, "bottomtop");
    free(content);
    XmlFree(root);
}

TEST(XmlAttribute, CreateAndList) {
    XmlNode *attribute = XmlAttributeCreate("ur", "5");
    EXPECT_EQ(attribute->nodeType, XmlKindAttribute);
    EXPECT_STREQ(attribute->name, "ur");
    EXPECT_STREQ(attribute->value, "5");
    EXPECT_EQ(attribute->nameToFree + attribute->valueToFree, 2u);
    XmlNode *empty = XmlAttributeCreate("e", nullptr);
    EXPECT_STREQ(empty->value, "");
    // An attribute made without a value owns a copy of "", unlike a text made without one, which
    // points at a constant.
    EXPECT_EQ(empty->valueToFree, 1u);
    XmlNode *list = XmlListAttributesCreate();
    EXPECT_EQ(list->nodeType, XmlKindListAttributes);
    EXPECT_STREQ(list->name, "#listAttributes");
    XmlNode *element = XmlElementCreate("a");
    // The element takes over the list and becomes its parent, so the list is released with the
    // element and not by itself below.
    EXPECT_EQ(XmlSetListAttributes(element, list), element);
    EXPECT_EQ(element->attributes, list);
    EXPECT_EQ(list->parent, element);
    XmlFree(attribute);
    XmlFree(empty);
    XmlFree(element);
}

TEST(XmlAttribute, SetGetAndUpdateKeepTheFirstOrder) {
    XmlNode *element = XmlElementCreate("reply");
    EXPECT_EQ(XmlGetAttribute(element, "ur"), nullptr);
    XmlNode *ur = XmlSetAttribute(element, "ur", "5");
    ASSERT_NE(element->attributes, nullptr);
    EXPECT_EQ(element->attributes->firstChild, ur);
    EXPECT_STREQ(ur->value, "5");
    XmlSetAttribute(element, "x", "1");
    // Setting a name that exists changes the value in the same node. Pointers to the attribute
    // stay valid, and it keeps its place in front of x.
    EXPECT_EQ(XmlSetAttribute(element, "ur", "9"), ur);
    EXPECT_STREQ(XmlGetAttribute(element, "ur"), "9");
    EXPECT_EQ(Children(element->attributes), "ur,x");
    XmlNode *empty = XmlSetAttribute(element, "e", nullptr);
    EXPECT_STREQ(empty->value, "");
    EXPECT_EQ(XmlGetAttribute(element, "missing"), nullptr);
    EXPECT_EQ(XmlGetAttributeNode(element, "x"), ur->nextSibling);
    XmlFree(element);
}

TEST(XmlAttribute, HasAttributeReturnsTheCallersPointer) {
    XmlNode *element = XmlElementCreate("a");
    XmlSetAttribute(element, "k", "v");
    // A local array has an address of its own, so the next check can tell the caller's pointer
    // from the copy stored in the attribute.
    const char value[] = "v";
    EXPECT_EQ(XmlHasAttribute(element, "k", value), value);
    EXPECT_EQ(XmlHasAttribute(element, "k", "w"), nullptr);
    EXPECT_EQ(XmlHasAttribute(element, "j", "v"), nullptr);
    EXPECT_EQ(XmlHasAttribute(nullptr, "k", "v"), nullptr);
    XmlFree(element);
}

TEST(XmlAttribute, GetFirstChildTagAttLooksAtTheFirstNamedChildOnly) {
    XmlNode *first = XmlElementCreate("r");
    XmlNode *second = XmlElementCreate("r");
    XmlSetAttribute(second, "k", "v");
    XmlNode *parent = Element("p", {first, second});
    // The second r has the attribute, but the search stops at the first child with that tag and
    // does not try the next one.
    EXPECT_EQ(XmlGetFirstChildTagAtt(parent, "r", "k", "v"), nullptr);
    XmlSetAttribute(first, "k", "v");
    EXPECT_EQ(XmlGetFirstChildTagAtt(parent, "r", "k", "v"), first);
    EXPECT_EQ(XmlGetFirstChildTagAtt(parent, "q", "k", "v"), nullptr);
    EXPECT_EQ(XmlGetFirstChildTagAtt(nullptr, "r", "k", "v"), nullptr);
    XmlFree(parent);
}

/* ==== Depth and length from input ============================================================
 * Trees a million levels deep or a million siblings long go through the whole module: read from
 * a string and from a file, printed to a string and to a stream, saved, cloned, dumped and
 * released. Every walk must use the heap, not the call stack; these tests run under
 * AddressSanitizer too, where each frame costs more stack. */

namespace {

constexpr size_t Million = 1000000;

/* The dump writes depth * depth / 2 blanks of indentation; a million levels take 18 s here and
 * seven minutes under AddressSanitizer, which gets a tenth of the depth (still far beyond any
 * call stack). */
#ifdef TEST_SUPPORT_SANITIZED
constexpr size_t DumpDepth = Million / 10;
#else
constexpr size_t DumpDepth = Million;
#endif

std::string Repeat(const std::string &piece, size_t count) {
    std::string text;
    // The size is known beforehand, and reserving it keeps texts of several million characters
    // from being moved again and again as they grow.
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; i++) {
        text += piece;
    }
    return text;
}

/* Runs `dump` with standard output sent to /dev/null. */
template <typename Dumper> void Silenced(Dumper dump) {
    // What is already buffered has to go out first, or it would be written to /dev/null along with
    // the dump.
    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    dup2(null, 1);
    close(null);
    dump();
    // The end of the dump may still be buffered. It has to be written before descriptor 1 is
    // switched back, or it would appear in the real output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

struct TreeShape {
    // It becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::string text; /* as the writer prints it, so it must come back byte for byte */
    bool dumped;      /* the dump indents each line by its depth: deep shapes get their own test */
};

class DeepXml : public testing::TestWithParam<TreeShape> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/selto_reliability_XXXXXX";
        // mkdtemp writes the name it found over the Xs, so the pattern must be a writable array
        // and is read after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // With an error code the removal reports a failure there and does not throw, so cleaning
        // up cannot make a test fail.
        std::filesystem::remove_all(directory, ignored);
    }
    std::string directory;
};

TEST_P(DeepXml, ReadPrintedClonedDumpedSavedAndReleased) {
    const std::string &text = GetParam().text;
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    // The comparison is done inside EXPECT_TRUE, because EXPECT_EQ would print both texts of
    // several million characters on a mismatch.
    EXPECT_TRUE(XmlToString(root) == text) << "string form differs";
    EXPECT_TRUE(WrittenToTempFile([&](FILE *stream) { XmlFilePrint(root, stream); }) == text)
        << "stream form differs";

    XmlNode *copy = XmlClone(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(XmlToString(copy) == text) << "clone differs";
    // The copy is released while the original tree is still needed: if the two shared records or
    // strings, the dump and the save below would read released memory.
    XmlFree(copy);

    if (GetParam().dumped) {
        Silenced([&] {
            XmlDump(root);
            XmlElementDump(root);
        });
    }

    const std::string path = directory + "/tree.xml";
    EXPECT_EQ(XmlSaveToFile(root, path.c_str()), root);
    // Released before the file is read, so that the tree compared at the end can come from nowhere
    // but the file.
    XmlFree(root);
    // Saving adds one line end after the root, which the string and stream forms do not have.
    EXPECT_TRUE(ReadWholeFile(path) == text + "\n") << "saved file differs";

    XmlNode *loaded = XmlFromFile(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(XmlToString(loaded) == text) << "file read back differs";
    XmlFree(loaded);
}

// The texts must be balanced to be read at all. In the second shape the innermost element closes
// right after its t, and the other 999999 levels have a u between their child's end and their own:
// together a million end tags.
INSTANTIATE_TEST_SUITE_P(
    MillionNodes, DeepXml,
    testing::Values(
        TreeShape{"SameTagWithTextAtTheBottom",
                  Repeat("<a>", Million) + "x" + Repeat("</a>", Million), false},
        TreeShape{"TextAndAttributeAtEveryLevel",
                  Repeat("<e n=\"1\">t", Million) + "</e>" + Repeat("u</e>", Million - 1), false},
        TreeShape{"TagFamilyOfTheRoot",
                  "<a>" + Repeat("<ab>", Million) + Repeat("</ab>", Million) + "</a>", false},
        TreeShape{"OtherTagsUnderTheRoot",
                  "<r>" + Repeat("<b>", Million) + "<c/>" + Repeat("</b>", Million) + "</r>",
                  false},
        TreeShape{"MillionSiblings", "<r>" + Repeat("<c/>t", Million) + "</r>", true}),
    [](const testing::TestParamInfo<TreeShape> &info) { return std::string(info.param.name); });

/* The dump's output is quadratic in the depth by its format, so this is the one deep dump. */
TEST(DeepXmlBuilt, MillionLevelTreeIsDumped) {
    XmlNode *root = XmlFromString((Repeat("<a>", DumpDepth) + Repeat("</a>", DumpDepth)).c_str());
    ASSERT_NE(root, nullptr);
    Silenced([&] { XmlDump(root); });
    // After a million levels the shared indentation must be back at nothing, as after a shallow
    // dump.
    EXPECT_STREQ(XmlDumpBufferIndent->buf, "");
    XmlFree(root);
}

TEST(DeepXmlBuilt, MillionLevelsBuiltByHandAreClonedPrintedAndReleased) {
    XmlNode *root = XmlElementCreate("a");
    XmlNode *node = root;
    // The root is the first level and carries no attribute, so the loop starts at 1 and adds
    // 999999 elements. That is why the expected text has one plain start tag, 999999 with i="1"
    // and a million end tags.
    for (size_t i = 1; i < Million; i++) {
        XmlNode *child = XmlElementCreate("a");
        XmlSetAttribute(child, "i", "1");
        XmlAppendChild(node, child);
        // Keeping hold of the deepest node lets the next child be appended without walking down to
        // it.
        node = child;
    }
    const std::string expected =
        "<a>" + Repeat("<a i=\"1\">", Million - 1) + Repeat("</a>", Million);
    XmlNode *copy = XmlClone(root);
    EXPECT_TRUE(XmlToString(copy) == expected);
    XmlFree(copy);
    XmlFree(root);
}

/* Fault: each attribute read is looked up along the ones before it, so a start tag with n
 * attributes costs n * n / 2 name comparisons (100,000 of them in a memory file take 46 s). */
TEST(WideXml, MillionAttributesAreReadPrintedAndReleased) {
    std::string text = "<a";
    for (size_t i = 0; i < Million; i++) {
        // The names n0 to n999999 all differ, because a name that repeats would change the
        // attribute already there and not add one.
        text += " n" + std::to_string(i) + "=\"v\"";
    }
    text += "/>";
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(XmlToString(root) == text);
    XmlFree(root);
}

} // namespace

TEST(XmlElement, OrdinaryAndTakenValue) {
    XmlNode *oneTag = XmlFromString("<value/>");
    ASSERT_NE(oneTag, nullptr);
    EXPECT_STREQ(XmlToString(oneTag), "<value/>");
    // An element read from <value/> is of the empty kind. The call makes it ordinary and returns
    // it, so it is written with a start and an end tag around the new text.
    XmlAppendChild(XmlElementSetOrdinary(oneTag), XmlTextCreate("x"));
    EXPECT_STREQ(XmlToString(oneTag), "<value>x</value>");

    // The taken text outlives the tree; a second take, or a text the node never owned, is null.
    char *taken = XmlTextTakeValue(oneTag->firstChild);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(XmlTextTakeValue(oneTag->firstChild), nullptr);
    // An element has no text of its own to give, so asking it is answered with null, as is a null
    // node.
    EXPECT_EQ(XmlTextTakeValue(oneTag), nullptr);
    EXPECT_EQ(XmlTextTakeValue(nullptr), nullptr);
    XmlFree(oneTag);
    EXPECT_STREQ(taken, "x");
    // Taking the value made the caller its owner, so it is freed here and was not freed with the
    // tree.
    free(taken);
}
