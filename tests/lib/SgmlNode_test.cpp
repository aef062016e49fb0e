/*
 * Tests of the SGML view of the node record: supply and release of records in both release
 * modes, linking into trees, data, attributes and marks.
 */
#include "SgmlNode.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Counts the released records by walking the module's global list along next until null. The list
// outlives a single test, so its absolute length depends on what ran before. Callers therefore
// take the length just before a release and compare the growth afterwards, once everything they
// need has been created, since a creation can take a record off the list.
int FreeListLength() {
    int length = 0;
    for (SgmlNode *node = SgmlNodesFreeList; node != nullptr; node = node->next) {
        length++;
    }
    return length;
}

/* The tags (or texts) of node's children, joined by commas. */
std::string Children(SgmlNode *node) {
    std::string text;
    for (SgmlNode *child = node->first; child != nullptr; child = child->next) {
        if (!text.empty()) {
            text += ',';
        }
        // A child without text shows as "-", so it still appears in the expected string.
        text += child->info1 == nullptr ? "-" : child->info1;
    }
    return text;
}

/* Checks the links of node's child list both ways. */
void ExpectWellLinked(SgmlNode *node) {
    SgmlNode *previous = nullptr;
    for (SgmlNode *child = node->first; child != nullptr; child = child->next) {
        EXPECT_EQ(child->father, node);
        // The backward link must name the node the forward walk has just left, which is null for
        // the first child.
        EXPECT_EQ(child->prev, previous);
        previous = child;
    }
    // After the loop, previous holds the final child, or null if there was none, so this also
    // checks that a childless father has a null last.
    EXPECT_EQ(node->last, previous);
}

/* ==== Record views ========================================================================== */

TEST(SgmlNodeView, BitFieldsAreSharedWithTheXmlView) {
    using Setter = void (*)(SgmlNode *);
    using Getter = unsigned (*)(const XmlNode *);
    // Each row writes one flag through the SGML names and reads it back through the XML names. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        Setter set;
        Getter get;
    } cases[] = {
        {[](SgmlNode *n) { n->formatToFree = 1; },
         [](const XmlNode *x) { return x->formatToFree; }},
        {[](SgmlNode *n) { n->valueToFree = 1; }, [](const XmlNode *x) { return x->valueToFree; }},
        {[](SgmlNode *n) { n->nameToFree = 1; }, [](const XmlNode *x) { return x->nameToFree; }},
        {[](SgmlNode *n) { n->unParsed = 1; }, [](const XmlNode *x) { return x->unparsed; }},
        {[](SgmlNode *n) { n->isTempData = 1; }, [](const XmlNode *x) { return x->isTempData; }},
        {[](SgmlNode *n) { n->xmlNodeTypeSpecific = 1; },
         [](const XmlNode *x) { return x->nodeTypeSpecific; }},
        {[](SgmlNode *n) { n->XmlNodeSpecific = 1; },
         [](const XmlNode *x) { return x->nodeSpecific; }},
    };
    for (const Case &c : cases) {
        // A fresh zeroed record for each row keeps the flag of the row before out of the sum
        // below.
        XmlNode record{};
        c.set(SgmlFromXml(&record));
        EXPECT_EQ(c.get(&record), 1U);
        /* Exactly one bit is set: all others still read 0. */
        int setBits = 0;
        // The row's own getter adds 1 to the sum. If two views disagreed on a bit position so that
        // a write touched a second flag, the sum would be 2 or more.
        for (const Case &other : cases) {
            setBits += static_cast<int>(other.get(&record));
        }
        EXPECT_EQ(setBits, 1);
    }
    // The opposite direction: flags written through the XML view are read through the SGML view.
    // The last check shows that converting there and back yields the same address, so no copy is
    // made.
    XmlNode record{};
    record.nodeSpecific = 1;
    record.formatToFree = 1;
    EXPECT_EQ(SgmlFromXml(&record)->XmlNodeSpecific, 1U);
    EXPECT_EQ(SgmlFromXml(&record)->formatToFree, 1U);
    EXPECT_EQ(XmlFromSgml(SgmlFromXml(&record)), &record);
}

/* ==== Supply ================================================================================ */

TEST(SgmlNodeCreate, SetsTheTemplatesAtFirstUse) {
    // The creation comes before the template checks because supplying a node is what is expected
    // to fill these globals.
    SgmlNode *node = SgmlCreateNode('D');
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(SgmlNodeFormatData, "%s");
    EXPECT_STREQ(SgmlNodeFormatComment, "<!--%s-->");
    EXPECT_STREQ(SgmlNodeFormatMark, "<%s%s>%s</%s>");
    EXPECT_STREQ(SgmlNodeFormatEmptyMark, "<%s%s>");
    EXPECT_STREQ(XmlNodeFormatEmptyMark, "<%s%s/>");
    EXPECT_STREQ(SgmlNodeFormatAtt, " %s=\"%s\"");
    EXPECT_STREQ(SgmlNodeFormatDocTypeMarkup, "<!DOCTYPE %s %s [%s]>");
    SgmlFree(node);
}

TEST(SgmlNodeCreate, GivesAClearedNodeOfTheKind) {
    SgmlNode *node = SgmlCreateNode('M');
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, 'M');
    EXPECT_EQ(node->subType, 0);
    EXPECT_EQ(node->XmlNodeType, XmlKindSgml);
    // A bare node starts with the data template even for kind 'M'. The mark templates come with
    // the mark creators, which have their own test below.
    EXPECT_EQ(node->format, SgmlNodeFormatData);
    // The template is shared by all nodes that point to it, so a new node must not be flagged as
    // its owner.
    EXPECT_EQ(node->formatToFree, 0U);
    EXPECT_EQ(node->father, nullptr);
    EXPECT_EQ(node->first, nullptr);
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->info1, nullptr);
    EXPECT_EQ(node->info2.n, nullptr);
    EXPECT_EQ(node->cus1.i, 0);
    SgmlFree(node);
}

TEST(SgmlNodeCreate, RecyclesRecordsLastInFirstOut) {
    SgmlNode *first = SgmlCreateNode('D');
    SgmlNode *second = SgmlCreateNode('D');
    // Both baselines are taken while the two nodes are in use, so reusing them later must leave
    // the heap count as it is here.
    const int heapRecords = SgmlNumberOfNodes;
    const int freeRecords = FreeListLength();
    // Dirty two fields before the release, so that the zero checks on the recycled record prove
    // that it was cleared and not merely untouched.
    second->cusType = 'q';
    second->appli = 'z';
    // Releasing first and then second leaves second at the head of the list. The next two
    // creations must therefore return second and then first.
    SgmlFree(first);
    SgmlFree(second);
    EXPECT_EQ(FreeListLength(), freeRecords + 2);
    EXPECT_EQ(SgmlNodesFreeList, second);
    SgmlNode *again = SgmlCreateNode('A');
    EXPECT_EQ(again, second);
    EXPECT_EQ(again->type, 'A');
    EXPECT_EQ(again->cusType, 0);
    EXPECT_EQ(again->appli, 0);
    EXPECT_EQ(SgmlCreateNode('A'), first);
    EXPECT_EQ(SgmlNumberOfNodes, heapRecords);
    // again is the same record as second, and the other creation returned first, so these two
    // calls release both records.
    SgmlFree(again);
    SgmlFree(first);
}

TEST(SgmlNodeCreate, InitResetsTheModuleAndBasicCallsCount) {
    // One create and release guarantees that the free list holds at least one record, so the reset
    // to null below is a visible change.
    SgmlFree(SgmlCreateNode('D'));
    // The reset drops the list without handing it back, so head and count are kept here to be
    // restored at the end of the test.
    SgmlNode *savedList = SgmlNodesFreeList;
    const int savedCount = SgmlNumberOfNodes;
    SgmlCreateFreeInit();
    EXPECT_EQ(SgmlNodesFreeList, nullptr);
    EXPECT_EQ(SgmlNumberOfNodes, 0);
    EXPECT_STREQ(SgmlNodeFormatMark, "<%s%s>%s</%s>");
    // With the list empty, the record has to come from the heap, which moves the counter from 0 to
    // 1.
    SgmlNode *record = SgmlNodeBasicCreate();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(SgmlNumberOfNodes, 1);
    SgmlNodeBasicFree(record);
    EXPECT_EQ(SgmlNodesFreeList, record);
    EXPECT_EQ(record->next, nullptr);
    /* Put the dropped records back behind the new one, so that they stay in use. */
    record->next = savedList;
    // The counter must again match the records in existence: those known before the reset plus the
    // one created after it.
    SgmlNumberOfNodes = savedCount + 1;
}

TEST(SgmlNodeCreate, ContainerCarriesItsKind) {
    SgmlNode *container = SgmlContainerCreate(7);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->type, SgmlKindContainer);
    EXPECT_EQ(container->subType, 7);
    SgmlFree(container);
}

/* ==== Release =============================================================================== */

TEST(SgmlNodeFree, MarkGoesWithItsListAttributesAndChildren) {
    SgmlNode *father = SgmlCreateMark("f");
    SgmlNode *mark = SgmlCreateMark("m");
    SgmlAddLast(father, mark);
    SgmlNode *first = SgmlAddAtt(mark, "a", "1");
    SgmlNode *second = SgmlAddAtt(mark, "b", "2");
    // The attribute list hangs on info2 and not in the child chain, so it has to be picked up
    // separately from the data child.
    SgmlNode *list = mark->info2.n;
    SgmlAddData(mark, "text");
    SgmlNode *data = mark->first;
    const int before = FreeListLength();
    SgmlFree(mark);
    // Five records: the mark, its attribute list, the two attributes and the data child. The
    // father stays in use.
    EXPECT_EQ(FreeListLength(), before + 5);
    EXPECT_EQ(father->first, nullptr);
    EXPECT_EQ(father->last, nullptr);
    /* The records reach the free list attributes first and the mark last. */
    std::vector<SgmlNode *> expected{mark, data, list, first, second};
    // The list is last in, first out, so reading it from the head gives the release order
    // backwards: second, first, list, data, mark.
    SgmlNode *record = SgmlNodesFreeList;
    for (SgmlNode *node : expected) {
        EXPECT_EQ(record, node);
        record = record->next;
    }
    SgmlFree(father);
}

TEST(SgmlNodeFree, ReleasingTheListClearsTheMarksInfo2) {
    SgmlNode *mark = SgmlCreateMark("m");
    SgmlAddAtt(mark, "a", "1");
    ASSERT_NE(mark->info2.n, nullptr);
    // Releasing the list on its own must also clear the mark's pointer to it. Otherwise the
    // release of the mark at the end would reach the same list a second time.
    SgmlFree(mark->info2.n);
    EXPECT_EQ(mark->info2.n, nullptr);
    EXPECT_EQ(SgmlGetAttById(mark, "a"), nullptr);
    SgmlFree(mark);
}

TEST(SgmlNodeFree, ModeAUnlinksFromFatherAndSiblings) {
    // The victims are the first, middle and last child. Removing the first must move
    // father->first, removing the last must move father->last, and the middle one needs its two
    // neighbours joined.
    struct Case {
        int victim;
        const char *remaining;
    } cases[] = {{0, "b,c"}, {1, "a,c"}, {2, "a,b"}};
    for (const Case &c : cases) {
        SgmlNode *father = SgmlCreateMark("f");
        SgmlNode *children[] = {SgmlCreateMark("a"), SgmlCreateMark("b"), SgmlCreateMark("c")};
        for (SgmlNode *child : children) {
            SgmlAddLast(father, child);
        }
        SgmlFree(children[c.victim]);
        EXPECT_EQ(Children(father), c.remaining);
        ExpectWellLinked(father);
        SgmlFree(father);
    }
    // An only child is both first and last, so its removal has to clear both ends of the father's
    // list.
    SgmlNode *father = SgmlCreateMark("f");
    SgmlNode *only = SgmlCreateMark("o");
    SgmlAddLast(father, only);
    SgmlFree(only);
    EXPECT_EQ(father->first, nullptr);
    EXPECT_EQ(father->last, nullptr);
    SgmlFree(father);
}

TEST(SgmlNodeFree, ModeAWithoutFatherStillJoinsTheNeighbours) {
    SgmlNode *a = SgmlCreateMark("a");
    SgmlNode *b = SgmlCreateMark("b");
    SgmlNode *c = SgmlCreateMark("c");
    SgmlInsertAfter(a, b);
    SgmlInsertAfter(b, c);
    // Without a father there are no list ends to update, but the neighbours a and c must still be
    // joined to each other.
    SgmlFree(b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    // The chain is now a, c. Mode 'B' from its head releases both with one call.
    SgmlFreeWithMode(a, 'B');
}

TEST(SgmlNodeFree, ModeBReleasesTheFollowingSiblings) {
    SgmlNode *father = SgmlCreateMark("f");
    SgmlNode *a = SgmlCreateMark("a");
    SgmlNode *b = SgmlCreateMark("b");
    SgmlNode *c = SgmlCreateMark("c");
    SgmlAddLast(father, a);
    SgmlAddLast(father, b);
    SgmlAddLast(father, c);
    // Gives the last sibling a child, to show that mode 'B' also goes down into the siblings it
    // releases.
    SgmlAddData(c, "deep");
    const int before = FreeListLength();
    SgmlFreeWithMode(b, 'B');
    // Three records: b, c and the data below c. The earlier sibling a is not touched.
    EXPECT_EQ(FreeListLength(), before + 3);
    /* Nothing is unlinked in mode 'B': the father still lists a, then the released b. */
    EXPECT_EQ(SgmlNodesFreeList, b);
    // Cut the released records out by hand before releasing the father. Its release goes through
    // the child list and would otherwise run from a into records that are already on the free
    // list.
    father->first = a;
    father->last = a;
    a->next = nullptr;
    SgmlFree(father);
}

TEST(SgmlNodeFree, ModeBReleasesAMillionSiblings) {
    // Long enough that a release using one nested call per sibling would risk exhausting the
    // stack.
    constexpr int count = 1000000;
    SgmlNode *head = SgmlDataCreate("x");
    SgmlNode *tail = head;
    for (int i = 1; i < count; i++) {
        // Inserting behind the remembered tail keeps every step constant in cost, so building the
        // chain takes linear time.
        tail = SgmlInsertAfter(tail, SgmlDataCreate("x"));
    }
    const int before = FreeListLength();
    SgmlFreeWithMode(head, 'B');
    EXPECT_EQ(FreeListLength(), before + count);
    // The head of the chain is on top of the free list, so it was the last record to be released.
    EXPECT_EQ(SgmlNodesFreeList, head);
}

TEST(SgmlNodeFree, DeepTreesAreReleased) {
    constexpr int depth = 200000;
    SgmlNode *root = SgmlCreateMark("r");
    SgmlNode *node = root;
    for (int i = 0; i < depth; i++) {
        // SgmlAddLast returns the child it added, which becomes the father of the next one. The
        // result is a single chain 200000 levels deep, where one nested call per level would
        // strain the stack.
        node = SgmlAddLast(node, SgmlCreateMark("d"));
    }
    const int before = FreeListLength();
    SgmlFree(root);
    // The extra 1 is the root, which is created outside the loop.
    EXPECT_EQ(FreeListLength(), before + depth + 1);
}

TEST(SgmlNodeFree, KindsThatOwnNothingKeepTheirChildren) {
    for (char kind : {'c', 'I', 'l'}) {
        SgmlNode *holder = SgmlCreateNode(kind);
        SgmlNode *child = SgmlDataCreate("kept");
        SgmlAddLast(holder, child);
        const int before = FreeListLength();
        SgmlFree(holder);
        // The count grows by the holder alone, so the child is still in use and is now the
        // caller's to release.
        EXPECT_EQ(FreeListLength(), before + 1);
        EXPECT_STREQ(child->info1, "kept");
        // The child still points to the released holder. Clearing the link keeps the default
        // release, which unlinks a node from its father, from writing into a record on the free
        // list.
        child->father = nullptr;
        SgmlFree(child);
    }
}

TEST(SgmlNodeFree, XmlFreeHandsSgmlNodesToTheSgmlSide) {
    SgmlNode *father = SgmlCreateMark("f");
    SgmlNode *mark = SgmlAddLast(father, SgmlCreateMark("m"));
    SgmlAddAtt(mark, "a", "1");
    // The XML and SGML sides keep separate free lists. Both lengths are needed to show which side
    // received the records.
    const int xmlFree = XmlNodesFreeListLenght();
    const int sgmlFree = FreeListLength();
    XmlFree(XmlFromSgml(mark));
    EXPECT_EQ(XmlNodesFreeListLenght(), xmlFree);
    // Three records: the mark, its attribute list and the one attribute.
    EXPECT_EQ(FreeListLength(), sgmlFree + 3);
    EXPECT_EQ(SgmlNodesFreeList, mark);
    EXPECT_EQ(father->first, nullptr);
    XmlFree(XmlFromSgml(father));
}

TEST(SgmlNodeFree, NullAndChildren) {
    SgmlFree(nullptr);
    SgmlFreeChildren(nullptr);
    SgmlNode *mark = SgmlCreateMark("m");
    SgmlAddData(mark, "a");
    SgmlAddData(mark, "b");
    const int before = FreeListLength();
    SgmlFreeChildren(mark);
    EXPECT_EQ(FreeListLength(), before + 2);
    // The mark itself stays in use, so both ends of its list must be cleared or they would point
    // to released records.
    EXPECT_EQ(mark->first, nullptr);
    EXPECT_EQ(mark->last, nullptr);
    SgmlFree(mark);
}

TEST(SgmlNodeFree, ContentReleasesTheOwnedTemplate) {
    SgmlNode *data = SgmlDataCreate("x");
    // The template is a heap copy, and setting formatToFree makes the node its owner, so releasing
    // the content has to free it.
    data->format = strdup("[%s]");
    data->formatToFree = 1;
    SgmlAddData(data, "child");
    SgmlFreeContent(data);
    EXPECT_EQ(data->info1, nullptr);
    EXPECT_EQ(data->first, nullptr);
    // The flag must be down after the content is gone, or the release of the node below would free
    // the template a second time.
    EXPECT_EQ(data->formatToFree, 0U);
    SgmlFree(data);
}

/* ==== Tree links ============================================================================ */

TEST(SgmlNodeTree, AddLastTurnsAnEmptyMarkIntoAMarkWithContent) {
    SgmlNode *mark = SgmlCreateEmptyMark("e");
    // Even a null child turns the mark from 'E' into 'S' and swaps its template, although nothing
    // is added and null is returned.
    EXPECT_EQ(SgmlAddLast(mark, nullptr), nullptr);
    EXPECT_EQ(mark->subType, 'S');
    EXPECT_EQ(mark->format, SgmlNodeFormatMark);
    EXPECT_EQ(SgmlAddLast(nullptr, mark), nullptr);
    SgmlFree(mark);
}

TEST(SgmlNodeTree, EmptyMarkGivesUpItsOwnedTemplateWhenItReceivesContent) {
    SgmlNode *mark = SgmlCreateEmptyMark("e");
    mark->format = strdup("<%s%s>");
    mark->formatToFree = 1;
    SgmlAddLast(mark, SgmlDataCreate("x"));
    EXPECT_EQ(mark->subType, 'S');
    EXPECT_EQ(mark->format, SgmlNodeFormatMark);
    EXPECT_EQ(mark->formatToFree, 0U); // the shared template is never released
    SgmlFree(mark); // the sanitizer build reports a freed template or a leaked one
}

TEST(SgmlNodeTree, InsertionsKeepTheChainLinked) {
    SgmlNode *father = SgmlCreateMark("f");
    SgmlNode *b = SgmlAddLast(father, SgmlCreateMark("b"));
    // The father's children grow as b; b,d; a,b,d; a,b,c,d; 0,a,b,c,d. Inserting d behind the last
    // child has to move father->last, and inserting a before the first has to move father->first.
    SgmlInsertAfter(b, SgmlCreateMark("d"));
    SgmlInsertBefore(b, SgmlCreateMark("a"));
    SgmlInsertAfter(b, SgmlCreateMark("c"));
    SgmlAddFirst(father, SgmlCreateMark("0"));
    EXPECT_EQ(Children(father), "0,a,b,c,d");
    ExpectWellLinked(father);
    EXPECT_EQ(SgmlCard(father), 5);
    // A null on either side makes the insertion return null.
    EXPECT_EQ(SgmlInsertAfter(nullptr, b), nullptr);
    EXPECT_EQ(SgmlInsertBefore(b, nullptr), nullptr);
    EXPECT_EQ(SgmlAddFirst(nullptr, b), nullptr);
    SgmlNode *lone = SgmlCreateMark("lone");
    // Adding at the front of a childless mark is a separate case, as there is no first child to
    // insert before.
    SgmlNode *empty = SgmlAddFirst(lone, SgmlCreateMark("x"));
    EXPECT_EQ(lone->first, empty);
    SgmlFree(father);
    SgmlFree(lone);
}

TEST(SgmlNodeTree, InsertionsWithoutFatherLinkOnlyTheTwo) {
    SgmlNode *a = SgmlCreateMark("a");
    SgmlNode *b = SgmlInsertAfter(a, SgmlCreateMark("b"));
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->father, nullptr);
    // Inserting before the head makes z the new start of the chain z, a, b, so the mode 'B'
    // release must begin at z to cover all three.
    SgmlNode *z = SgmlInsertBefore(a, SgmlCreateMark("z"));
    EXPECT_EQ(z->next, a);
    EXPECT_EQ(a->prev, z);
    EXPECT_EQ(z->prev, nullptr);
    SgmlFreeWithMode(z, 'B');
}

TEST(SgmlNodeTree, CountingAndNumbering) {
    SgmlNode *mark = SgmlCreateMark("m");
    EXPECT_EQ(SgmlCard(nullptr), 0);
    EXPECT_EQ(SgmlCard(mark), 0);
    EXPECT_EQ(SgmlGetSonNumber(mark, 1), nullptr);
    SgmlAddData(mark, "one");
    SgmlAddData(mark, "two");
    // Children are numbered from 1. Zero, negative numbers and numbers past the end give null, and
    // INT_MAX checks that a huge number simply runs out of children.
    struct Case {
        int number;
        const char *text;
    } cases[] = {{-1, nullptr}, {0, nullptr}, {1, "one"},
                 {2, "two"},    {3, nullptr}, {INT_MAX, nullptr}};
    for (const Case &c : cases) {
        SgmlNode *child = SgmlGetSonNumber(mark, c.number);
        if (c.text == nullptr) {
            EXPECT_EQ(child, nullptr) << c.number;
        } else {
            ASSERT_NE(child, nullptr);
            EXPECT_STREQ(child->info1, c.text);
        }
    }
    EXPECT_EQ(SgmlGetSonNumber(nullptr, 1), nullptr);
    // The text lives in storage that is reused between calls: the second call returns the same
    // pointer, and what it points to changes from "2" to "3". A caller that needs the old value
    // must copy it first.
    char *text = SgmlCardStr(mark);
    EXPECT_STREQ(text, "2");
    SgmlAddData(mark, "three");
    EXPECT_EQ(SgmlCardStr(mark), text);
    EXPECT_STREQ(text, "3");
    EXPECT_STREQ(SgmlCardStr(nullptr), "0");
    SgmlFree(mark);
}

/* ==== Data ================================================================================== */

TEST(SgmlData, CreatePutAndAppend) {
    SgmlNode *none = SgmlDataCreate(nullptr);
    EXPECT_EQ(none->type, SgmlKindData);
    EXPECT_EQ(none->info1, nullptr);
    // Appending to a node that has no text yet acts as if its text were empty.
    EXPECT_STREQ(SgmlDataStrCat(none, "ab"), "ab");
    EXPECT_STREQ(SgmlDataStrCat(none, "cd"), "abcd");
    // The appended text is the node's own, so "abcd" doubles to "abcdabcd". The source must stay
    // readable until it has been copied, even if the storage grows.
    EXPECT_STREQ(SgmlDataStrCat(none, none->info1), "abcdabcd");
    SgmlPutData(none, "new");
    EXPECT_STREQ(none->info1, "new");
    // Storing a node's own text into itself must keep it, so the old storage cannot be given up
    // before the copy is made.
    SgmlPutData(none, none->info1);
    EXPECT_STREQ(none->info1, "new");
    SgmlFree(none);
    SgmlNode *empty = SgmlCreateData();
    EXPECT_EQ(empty->type, SgmlKindData);
    EXPECT_EQ(empty->format, SgmlNodeFormatData);
    SgmlFree(empty);
}

TEST(SgmlData, StrncpyKeepsAtMostNCharacters) {
    // A limit of 3 cuts "abcdef" to "abc", and 20 copies just the six characters there are. Zero
    // and a negative limit both give an empty text and not a null one.
    struct Case {
        const char *text;
        int n;
        const char *expected;
    } cases[] = {{"abcdef", 3, "abc"},
                 {"abcdef", 20, "abcdef"},
                 {"abcdef", 0, ""},
                 {"abcdef", -4, ""},
                 {"", 5, ""}};
    for (const Case &c : cases) {
        SgmlNode *data = SgmlDataCreate("old");
        EXPECT_STREQ(SgmlDataStrncpy(data, c.text, c.n), c.expected);
        EXPECT_STREQ(data->info1, c.expected);
        SgmlFree(data);
    }
    SgmlNode *data = SgmlDataCreate("abcdef");
    // The source begins inside the node's own text, one character in, so two characters from
    // "abcdef" give "bc". Overlapping source and target must be handled.
    EXPECT_STREQ(SgmlDataStrncpy(data, data->info1 + 1, 2), "bc");
    SgmlFree(data);
}

TEST(SgmlData, AddDataAppendsToTheMark) {
    SgmlNode *mark = SgmlCreateEmptyMark("m");
    // Returns the mark and not the new data node, unlike SgmlAddLast, which returns the added
    // child.
    EXPECT_EQ(SgmlAddData(mark, "x"), mark);
    EXPECT_EQ(SgmlAddData(mark, "y"), mark);
    EXPECT_EQ(Children(mark), "x,y");
    EXPECT_EQ(mark->subType, 'S');
    ExpectWellLinked(mark);
    SgmlFree(mark);
}

/* ==== Attributes ============================================================================ */

TEST(SgmlAtt, AddAndFind) {
    SgmlNode *mark = SgmlCreateMark("m");
    EXPECT_EQ(SgmlGetAttById(mark, "a"), nullptr);
    SgmlNode *a = SgmlAddAtt(mark, "a", "1");
    SgmlNode *b = SgmlAddAtt(mark, "b", "2");
    // Adding does not look for an existing attribute of that name, so the list ends up with three
    // entries, two of them named "a".
    SgmlNode *again = SgmlAddAtt(mark, "a", "3");
    SgmlNode *list = mark->info2.n;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, SgmlKindAttList);
    EXPECT_EQ(list->father, mark);
    EXPECT_EQ(a->format, SgmlNodeFormatAtt);
    EXPECT_EQ(SgmlCard(list), 3);
    // From the mark or its list, the search starts at the first attribute, so the earlier of the
    // duplicates is found.
    EXPECT_EQ(SgmlGetAttById(mark, "a"), a);
    EXPECT_EQ(SgmlGetAttById(list, "b"), b);
    // Given an attribute, the search runs on from there. Starting at b it passes over the first
    // "a" and finds the later one.
    EXPECT_EQ(SgmlGetAttById(b, "a"), again);
    EXPECT_EQ(SgmlGetAttById(mark, "c"), nullptr);
    EXPECT_EQ(SgmlGetAttById(nullptr, "a"), nullptr);
    SgmlNode *data = SgmlDataCreate("a");
    // The node's text equals the wanted name, but it is data, so it must not be taken for an
    // attribute.
    EXPECT_EQ(SgmlGetAttById(data, "a"), nullptr);
    EXPECT_STREQ(SgmlGetAttValById(mark, "b"), "2");
    EXPECT_EQ(SgmlGetAttValById(mark, "c"), nullptr);
    SgmlFree(data);
    SgmlFree(mark);
}

TEST(SgmlAtt, SetReusesStorageWhenLongEnough) {
    SgmlNode *mark = SgmlCreateMark("m");
    EXPECT_EQ(SgmlSetAtt(mark, "a", "long value"), mark);
    char *storage = SgmlGetAttValById(mark, "a");
    SgmlSetAtt(mark, "a", "short");
    // "short" has 5 characters and fits into the storage of the 10-character "long value", so the
    // pointer stays the same.
    EXPECT_EQ(SgmlGetAttValById(mark, "a"), storage);
    EXPECT_STREQ(storage, "short");
    SgmlSetAtt(mark, "a", "a much longer value");
    // At 19 characters the new value does not fit the original storage. The value is fetched again
    // because the pointer held in storage may no longer be valid.
    EXPECT_STREQ(SgmlGetAttValById(mark, "a"), "a much longer value");
    // Setting changes the existing attribute in place, so three calls leave one entry, whereas
    // SgmlAddAtt would have made three.
    EXPECT_EQ(SgmlCard(mark->info2.n), 1);
    SgmlFree(mark);
}

TEST(SgmlAtt, NewAttListReplacesTheList) {
    SgmlNode *mark = SgmlCreateMark("m");
    SgmlAddAtt(mark, "a", "1");
    SgmlNode *list = SgmlCreateAttList();
    SgmlAddLast(list, SgmlCreateAtt("b", "2"));
    const int before = FreeListLength();
    EXPECT_EQ(SgmlNewAttList(mark, list), mark);
    // The replaced list goes back together with its single attribute, which makes two records.
    EXPECT_EQ(FreeListLength(), before + 2);
    EXPECT_EQ(mark->info2.n, list);
    EXPECT_EQ(list->father, mark);
    EXPECT_EQ(SgmlGetAttValById(mark, "a"), nullptr);
    EXPECT_STREQ(SgmlGetAttValById(mark, "b"), "2");
    // Handing the mark the list it already has must leave it alone. Releasing the old list first
    // would destroy the new one.
    EXPECT_EQ(SgmlNewAttList(mark, list), mark);
    EXPECT_EQ(mark->info2.n, list);
    // A null list removes the present one and leaves the mark without attributes.
    SgmlNewAttList(mark, nullptr);
    EXPECT_EQ(mark->info2.n, nullptr);
    EXPECT_EQ(SgmlNewAttList(nullptr, nullptr), nullptr);
    SgmlFree(mark);
}

TEST(SgmlAtt, HasAtt) {
    SgmlNode *mark = SgmlCreateMark("m");
    SgmlAddAtt(mark, "a", "1");
    char *own = SgmlGetAttValById(mark, "a");
    // A null value asks for the name alone, while a given value must match too. On success the
    // result is the attribute's own stored value, not the caller's argument.
    EXPECT_EQ(SgmlHasAtt(mark, "a", nullptr), own);
    EXPECT_EQ(SgmlHasAtt(mark, "a", "1"), own);
    EXPECT_EQ(SgmlHasAtt(mark, "a", "2"), nullptr);
    EXPECT_EQ(SgmlHasAtt(mark, "b", nullptr), nullptr);
    EXPECT_EQ(SgmlHasAtt(nullptr, "a", nullptr), nullptr);
    SgmlFree(mark);
}

/* ==== Marks ================================================================================= */

TEST(SgmlMark, CreatorsSetSubKindAndTemplate) {
    // The format column holds the address of each template variable and not its value. It is read
    // after the creator has run, because the variables may still be unset when the table is built.
    struct Case {
        SgmlNode *(*create)(const char *);
        char subType;
        char **format;
    } cases[] = {{SgmlCreateMark, 'S', &SgmlNodeFormatMark},
                 {SgmlCreateEmptyMark, 'E', &SgmlNodeFormatEmptyMark},
                 {XmlCreateEmptyMark, 'E', &XmlNodeFormatEmptyMark}};
    for (const Case &c : cases) {
        SgmlNode *mark = c.create("tag");
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->type, SgmlKindMark);
        EXPECT_EQ(mark->subType, c.subType);
        EXPECT_EQ(mark->format, *c.format);
        EXPECT_STREQ(mark->info1, "tag");
        // SgmlIsEmpty answers with the node or null, so the result is turned into a truth value
        // before it is compared.
        EXPECT_EQ(SgmlIsEmpty(mark) != nullptr, c.subType == 'E');
        SgmlFree(mark);
    }
    SgmlNode *untagged = SgmlCreateMark(nullptr);
    EXPECT_EQ(untagged->info1, nullptr);
    SgmlFree(untagged);
}

TEST(SgmlMark, SetEmptyKeepsTheChildren) {
    SgmlNode *mark = SgmlCreateMark("m");
    SgmlAddData(mark, "x");
    // Gives the mark a template of its own, so that the switch to the shared empty template has
    // something to release. The flag must then drop, or the shared template would be freed with
    // the mark.
    mark->format = strdup("owned");
    mark->formatToFree = 1;
    EXPECT_EQ(SgmlSetEmpty(mark), mark);
    EXPECT_EQ(mark->subType, 'E');
    EXPECT_EQ(mark->format, SgmlNodeFormatEmptyMark);
    EXPECT_EQ(mark->formatToFree, 0U);
    // Being marked empty changes the subtype and the template, but the data child stays linked and
    // is released with the mark.
    EXPECT_EQ(SgmlCard(mark), 1);
    EXPECT_EQ(SgmlIsEmpty(mark), mark);
    XmlSetEmpty(mark);
    EXPECT_EQ(mark->format, XmlNodeFormatEmptyMark);
    SgmlSetTag(mark, "renamed");
    EXPECT_STREQ(mark->info1, "renamed");
    // The new tag is the mark's current one, so it must be copied before the old storage is
    // released.
    SgmlSetTag(mark, mark->info1);
    EXPECT_STREQ(mark->info1, "renamed");
    EXPECT_EQ(SgmlIsEmpty(nullptr), nullptr);
    SgmlNode *data = SgmlDataCreate("d");
    // A subtype of 'E' is not enough: the node must also be a mark to count as empty.
    data->subType = 'E';
    EXPECT_EQ(SgmlIsEmpty(data), nullptr);
    SgmlFree(data);
    SgmlFree(mark);
}

} // namespace
