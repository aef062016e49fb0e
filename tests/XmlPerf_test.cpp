/*
 * XmlPerf_test.cpp: the fast paths of the node module and of XML loading and saving keep the
 * counters, the free list and the texts exactly as the plain paths would.
 *
 * Covered: end tags that the parser takes in place, without making their end elements; the
 * splitter's content scan, which reads inner tag names in place and gives tag2 the last one;
 * the stream writer, which gathers a tree's bytes before handing them to the stream; the document
 * reader, which hands a long unit's text block to its node instead of copying it; lookups and
 * counts that walk the children directly and leave the cursor where the cursor walk would.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "BufferParserXml.h"
#include "ExceptRecorder.h"
#include "SeltoKernel.h"
#include "TestSupport.h"
#include "XmlNode.h"

namespace {

/* Runs a test with an empty free list and purify mode off, and puts both back afterwards. */
class XmlPerfFixture : public testing::Test {
  protected:
    void SetUp() override {
        freeListAside_.emplace(XmlNodesFreeList);
        savedPurify_ = XmlPurifyMode;
        savedTest_ = SeltoTest;
        XmlPurifyMode = 0;
        SeltoTest = 1;
    }
    void TearDown() override {
        XmlPurifyMode = savedPurify_;
        SeltoTest = savedTest_;
        freeListAside_.reset();
    }

  private:
    std::optional<FreeListAside<XmlNode>> freeListAside_;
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
    EXPECT_STREQ(root->firstChild->value, "hello");
    EXPECT_EQ(root->firstChild->valueToFree, 1u);
    XmlFree(root);
}

/* Tags up to 31 bytes and the counts 0 to 99 are shared by every node the parser makes, not
 * owned; longer tags and other texts are copies of their own. */
TEST_F(XmlPerfParser, ShortTagsAndSmallCountsAreShared) {
    const std::string longTag(32, 't');
    XmlNode *first = XmlFromString("<occ>7</occ>");
    XmlNode *second = XmlFromString(
        ("<occ><" + longTag + ">42</" + longTag + "><n>07</n><n>100</n></occ>").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->nameToFree, 0u);
    EXPECT_EQ(first->name, second->name); // one copy of "occ"
    EXPECT_STREQ(first->firstChild->value, "7");
    EXPECT_EQ(first->firstChild->valueToFree, 0u);
    XmlNode *owned = second->firstChild;
    EXPECT_EQ(owned->nameToFree, 1u);
    EXPECT_STREQ(owned->firstChild->value, "42");
    EXPECT_EQ(owned->firstChild->valueToFree, 0u);
    for (XmlNode *number = owned->nextSibling; number != nullptr; number = number->nextSibling) {
        EXPECT_EQ(number->firstChild->valueToFree, 1u) << number->firstChild->value;
    }
    XmlFree(first);
    XmlFree(second);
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

/* A reader over `text` (through a temporary file, as a real stream). */
using XmlPerfSplitter = StreamReaderFixture;

/* tag2 ends with the last inner name, at the capacity the longest inner name gave it. */
TEST_F(XmlPerfSplitter, Tag2HoldsTheLastInnerNameAtTheLongestNamesCapacity) {
    const std::string unit =
        "<a><bbbbbbbbbbbbbbbbbbbbb>x</bbbbbbbbbbbbbbbbbbbbb><c/><a x>y</a></a>";
    BufferParser *reader = Feed(unit + "tail");
    EXPECT_EQ(BufferParserGetXmlUnit(reader), unit);
    EXPECT_EQ(reader->output->length, static_cast<int32_t>(unit.size()));
    EXPECT_STREQ(reader->tag->buf, "a");
    EXPECT_STREQ(reader->tag2->buf, "a");
    EXPECT_EQ(reader->tag2->length, 1);
    EXPECT_EQ(reader->tag2->size, 30);
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "tail");
}

/* A unit longer than the output buffer's first block grows it by its steps, byte for byte. */
TEST_F(XmlPerfSplitter, LongContentGrowsTheOutputByItsSteps) {
    std::string unit = "<r>";
    for (int i = 0; i < 3000; i++) {
        unit += "<v>" + std::to_string(i) + "</v>";
    }
    unit += std::string(1000, 'z') + std::string(1, '\0') + "</r>";
    BufferParser *reader = Feed(unit + "\n");
    ASSERT_NE(BufferParserGetXmlUnit(reader), nullptr);
    EXPECT_EQ(std::string(reader->output->buf, static_cast<size_t>(reader->output->length)), unit);
    EXPECT_EQ(reader->output->size,
              1024 + 512 * ((static_cast<int32_t>(unit.size()) - 1024) / 512 + 1));
    EXPECT_STREQ(reader->tag2->buf, "r");
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "\n");
}

BufferParser *XmlPerfWatched = nullptr;

/* An error action that shows the module, the message and tag2 at the time of each report. */
void XmlPerfShowTag2(Exception *report) {
    fprintf(stderr, "[%s %s tag2=%s]", report->module, report->messBegin,
            XmlPerfWatched->tag2->buf);
}

/* The end of input inside an inner name: tag2 holds the part read when the reports come. */
TEST_F(XmlPerfSplitter, EndOfInputInAnInnerNameKeepsThePartInTag2) {
    XmlPerfWatched = Feed("<a><b></b><cde");
    EXPECT_EXIT(
        {
            ExceptOnGlobal(XmlPerfShowTag2);
            BufferParserGetXmlUnit(XmlPerfWatched);
        },
        testing::ExitedWithCode(2),
        "\\[BufferParser premature EOF, looking for tag tag2=cde\\]"
        "\\[BufferParser premature EOF tag2=cde\\]");
}

/* What XmlFilePrint writes for `node`, read back from a temporary file. */
std::string XmlPerfPrinted(XmlNode *node) {
    FILE *stream = tmpfile();
    EXPECT_NE(stream, nullptr);
    XmlFilePrint(node, stream);
    fputs("|end", stream); /* written after the tree: the order on the stream is kept */
    rewind(stream);
    std::string text;
    for (int c; (c = getc(stream)) != EOF;) {
        text += static_cast<char>(c);
    }
    fclose(stream);
    return text;
}

/* Every kind that an element can hold comes out in order, the kinds with writers of their own
 * included; texts longer than the writer's pieces too; the cursors end exhausted. */
TEST(XmlPerfWriter, WritesEveryChildInOrderAndExhaustsTheCursors) {
    const std::string longText(200000, 'w');
    XmlNode *root = XmlElementCreate("r");
    XmlSetAttribute(root, "a", "1");
    XmlSetAttribute(root, "b", "x\"y");
    XmlAppendChild(root->attributes, XmlCommentCreate("in list"));
    XmlAppendChild(root, XmlTextCreate("t<&"));
    XmlAppendChild(root, XmlCommentCreate("c"));
    XmlAppendChild(root, XmlLeafCreate("v", longText.c_str()));
    XmlNode *empty = XmlElementCreate("e");
    empty->subType = 2;
    XmlAppendChild(empty, XmlTextCreate("hidden"));
    XmlAppendChild(root, empty);
    XmlAppendChild(root, XmlElementCreate("n"));
    XmlAppendChild(root, XmlTextCreate(nullptr));
    EXPECT_EQ(XmlPerfPrinted(root), "<r a=\"1\" b=\"x\"y\"<!--in list-->>t<&<!--c--><v>" +
                                        longText + "</v><e/><n></n></r>|end");
    EXPECT_EQ(root->nextNode, nullptr);
    EXPECT_EQ(root->attributes->nextNode, nullptr);
    EXPECT_EQ(root->firstChild->nextSibling->nextSibling->nextNode, nullptr);
    XmlFree(root);
}

/* Saving through the writer: the file holds the tree and one line end. */
TEST(XmlPerfWriter, SavedFileHoldsTheTreeAndOneLineEnd) {
    std::string expected = "<mem>";
    XmlNode *mem = XmlElementCreate("mem");
    for (int i = 0; i < 20000; i++) {
        XmlNode *sentence = XmlElementCreate("sentence");
        XmlAppendChild(sentence, XmlLeafCreate("value", ("line " + std::to_string(i)).c_str()));
        XmlAppendChild(sentence, XmlLeafCreate("occ", "1"));
        XmlAppendChild(mem, sentence);
        expected +=
            "<sentence><value>line " + std::to_string(i) + "</value><occ>1</occ></sentence>";
    }
    expected += "</mem>\n";
    char path[] = "/tmp/XmlPerfSaveXXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    EXPECT_EQ(XmlSaveToFile(mem, path), mem);
    FILE *file = fopen(path, "r");
    ASSERT_NE(file, nullptr);
    std::string text;
    for (int c; (c = getc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    fclose(file);
    unlink(path);
    EXPECT_EQ(text, expected);
    XmlFree(mem);
}

/* A long unit becomes its node's own text; the stream reader keeps its capacity and reads on. */
TEST(XmlPerfReader, LongUnitChangesHandsAndTheReaderReadsOn) {
    std::string unit = "<r>";
    while (unit.size() < 300000) {
        unit += "<v>" + std::to_string(unit.size()) + "</v>";
    }
    unit += "</r>";
    char path[] = "/tmp/XmlPerfReadXXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    const std::string text = unit + "\n<s>x</s>\n";
    ASSERT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(descriptor);

    XmlNode *reader = XmlDocumentReaderCreate();
    ASSERT_EQ(XmlDocumentReaderOpen(reader, path), reader);
    XmlNode *document = XmlDocumentUnparsedCreateFromReader(reader);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->nodeType, XmlKindDocument);
    EXPECT_EQ(document->unparsed, 1u);
    XmlNode *raw = document->firstChild;
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->nodeType, XmlKindText);
    EXPECT_STREQ(raw->name, "#text");
    EXPECT_EQ(raw->value, unit);
    EXPECT_EQ(raw->valueToFree, 1u);
    EXPECT_EQ(raw->unparsed, 1u);
    const auto *streamReader = reinterpret_cast<const BufferParser *>(reader->value);
    EXPECT_STREQ(streamReader->output->buf, "\n");
    EXPECT_GT(streamReader->output->size, static_cast<int32_t>(unit.size()));
    XmlFree(document);

    XmlNode *lineEnd = XmlDocumentCreateFromReader(reader);
    ASSERT_NE(lineEnd, nullptr);
    EXPECT_STREQ(lineEnd->value, "\n");
    XmlFree(lineEnd);
    XmlNode *second = XmlDocumentCreateFromReader(reader);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(XmlToString(second), std::string("<s>x</s>"));
    XmlFree(second);
    XmlDocumentReaderFree(reader);

    XmlNode *root = XmlFromFile(path);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(XmlToString(root), unit);
    XmlFree(root);
    unlink(path);
}

/* The taken block holds the text; the buffer is left empty with its capacity and step. */
TEST(XmlPerfReader, TakenTextLeavesTheBufferEmptyWithItsCapacity) {
    Buffer *buffer = BufferCreate(10, 10);
    for (int i = 0; i < 10000; i++) {
        BufferAddChar(buffer, 'a' + i % 26);
    }
    const int32_t size = buffer->size;
    char *text = BufferTakeText(buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 10000u);
    EXPECT_EQ(text[9999], 'a' + 9999 % 26);
    EXPECT_STREQ(buffer->buf, "");
    EXPECT_EQ(buffer->length, 0);
    EXPECT_EQ(buffer->size, size);
    EXPECT_EQ(buffer->incr, 10);
    free(text);
    for (int i = 0; i < 20000; i++) {
        BufferAddChar(buffer, 'b');
    }
    EXPECT_EQ(buffer->length, 20000);
    EXPECT_EQ(buffer->size, 20010);
    BufferFree(buffer);
}

TEST(XmlPerfLookup, LookupAndCountLeaveTheCursorAsACursorWalk) {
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
    parent->nextNode = a;
    EXPECT_EQ(XmlLenght(parent), 3);
    EXPECT_EQ(parent->nextNode, nullptr);
    XmlFree(parent);
}

} // namespace
