/*
 * XmlPerf_test.cpp: the fast paths of the node module and of XML loading and saving keep the
 * counters, the free list and the texts exactly as the plain paths would.
 *
 * Covered: end tags that the parser takes in place, without making their end elements.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SeltoKernel.h"
#include "XmlNode.h"

namespace {

/* Runs a test with an empty free list and purify mode off, and puts both back afterwards. */
class XmlPerfFixture : public testing::Test {
  protected:
    void SetUp() override {
        savedFreeList_ = XmlNodesFreeList;
        savedPurify_ = XmlPurifyMode;
        savedTest_ = SeltoTest;
        XmlNodesFreeList = nullptr;
        XmlPurifyMode = 0;
        SeltoTest = 1;
    }
    void TearDown() override {
        XmlPurifyMode = savedPurify_;
        SeltoTest = savedTest_;
        XmlNode *tail = savedFreeList_;
        if (tail == nullptr) {
            return;
        }
        while (tail->nextSibling != nullptr) {
            tail = tail->nextSibling;
        }
        tail->nextSibling = XmlNodesFreeList;
        XmlNodesFreeList = savedFreeList_;
    }

  private:
    XmlNode *savedFreeList_ = nullptr;
    int savedPurify_ = 0;
    int savedTest_ = 1;
};

using XmlPerfParser = XmlPerfFixture;

/* An end tag that closes its element costs what making and releasing its end element would:
 * from an empty free list, one fresh record that then waits on the list and serves every later
 * end tag. */
TEST_F(XmlPerfParser, ClosingEndTagsLeaveTheCountersAsTheirEndElementsWould) {
    const int nodesBefore = XmlNumberOfNodes;
    XmlNode *root = XmlFromString("<a><b>x</b><c/></a>");
    ASSERT_NE(root, nullptr);
    /* a, b, the text and c, plus the one record of the end elements. */
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore + 5);
    EXPECT_EQ(XmlNodesFreeListLenght(), 1);
    EXPECT_EQ(root->nodeType, XmlKindElement);
    EXPECT_EQ(root->firstChild->nodeType, XmlKindElement);
    EXPECT_STREQ(XmlImplicitParser->bufName->buf, "a");
    XmlFree(root);
    EXPECT_EQ(XmlNodesFreeListLenght(), 5);
}

/* With records waiting, the end element takes the head and gives it back at once. */
TEST_F(XmlPerfParser, EndTagsKeepTheFreeListOrder) {
    XmlNode *first = XmlNodeCreate(XmlKindText);
    XmlNode *second = XmlNodeCreate(XmlKindText);
    XmlNodeBasicFree(second);
    XmlNodeBasicFree(first); /* the list: first, second */
    const int nodesBefore = XmlNumberOfNodes;
    XmlNode *root = XmlFromString("<a></a>");
    EXPECT_EQ(root, first);
    EXPECT_EQ(XmlNodesFreeList, second);
    EXPECT_EQ(XmlNodesFreeListLenght(), 1);
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore);
    XmlFree(root);
    EXPECT_EQ(XmlNodeCreate(XmlKindText), first);
    EXPECT_EQ(XmlNodeCreate(XmlKindText), second);
    XmlNodeBasicFree(second);
    XmlNodeBasicFree(first);
}

/* In purify mode every end element is a record of its own, given back to the heap. */
TEST_F(XmlPerfParser, PurifyModeGivesEachEndElementBack) {
    XmlPurifyMode = 1;
    const int nodesBefore = XmlNumberOfNodes;
    const int freedBefore = XmlNumberOfFreeNodes;
    XmlNode *root = XmlFromString("<a><b/><c></c></a>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore + 5);
    EXPECT_EQ(XmlNumberOfFreeNodes, freedBefore + 2);
    EXPECT_EQ(XmlNodesFreeListLenght(), 0);
    XmlFree(root);
    EXPECT_EQ(XmlNumberOfFreeNodes, freedBefore + 5);
}

/* The name scratch holds the last name read and grows by its steps for a long one; the text
 * scratch holds the last text run. */
TEST_F(XmlPerfParser, ScratchBuffersEndAsTheNamesAndTextsLeaveThem) {
    XmlNode *root = XmlFromString("<abcdefghijklmnopqrstuvwxy>hello</abcdefghijklmnopqrstuvwxy>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(XmlImplicitParser->bufName->buf, "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(XmlImplicitParser->bufName->length, 25);
    EXPECT_EQ(XmlImplicitParser->bufName->size % 10, 0);
    EXPECT_GT(XmlImplicitParser->bufName->size, 25);
    EXPECT_STREQ(XmlImplicitParser->bufText->buf, "hello");
    EXPECT_STREQ(root->name, "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(root->nameToFree, 1u);
    EXPECT_STREQ(root->firstChild->value, "hello");
    EXPECT_EQ(root->firstChild->valueToFree, 1u);
    XmlFree(root);
}

/* An end tag that does not close its element, or is not followed by '>', still goes the long
 * way: remembered, reported, closing an outer element. */
TEST_F(XmlPerfParser, OtherEndTagsAreStillEndElements) {
    XmlNode *root = XmlFromString("<a><br>x</a>");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->firstChild, nullptr);
    EXPECT_STREQ(root->firstChild->name, "br");
    EXPECT_EQ(root->firstChild->subType, 2);
    EXPECT_STREQ(root->lastChild->value, "x");
    EXPECT_EQ(XmlImplicitParser->lastTag, nullptr);
    XmlFree(root);
}

} // namespace
