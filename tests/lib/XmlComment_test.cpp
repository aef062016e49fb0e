/*
 * Tests of comment and processing-instruction nodes: who owns their strings, their writers and
 * string forms, and a comment whose text cannot be copied.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "ExceptRecorder.h"

/* Allocation failures: in builds without a sanitizer the test replaces malloc, so that the next
 * allocations can be made to fail. */
#define TEST_SUPPORT_WITH_FAILING_MALLOC
#include "TestSupport.h"

namespace {

TEST(XmlComment, OwnsACopyOfItsText) {
    char text[] = "hi";
    XmlNode *comment = XmlCommentCreate(text);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->nodeType, XmlKindComment);
    EXPECT_STREQ(comment->name, "#comment");
    EXPECT_EQ(comment->nameToFree, 0U);
    EXPECT_NE(comment->value, text);
    EXPECT_EQ(comment->valueToFree, 1U);
    text[0] = 'x';
    EXPECT_EQ(WrittenBy(XmlCommentFilePrint, comment), "<!--hi-->");
    XmlFree(comment);
}

TEST(XmlComment, StringFormsAppendToTheBuffer) {
    XmlNode *comment = XmlCommentCreate(" a<b ");
    Buffer *buffer = BufferFromString("x");
    EXPECT_STREQ(XmlCommentToString(buffer, comment), "x<!-- a<b -->");
    EXPECT_STREQ(XmlCommentBufferCat(comment, buffer), "x<!-- a<b --><!-- a<b -->");
    EXPECT_EQ(buffer->length, 25);
    BufferFree(buffer);
    XmlFree(comment);
}

TEST(XmlProcessingInstruction, SharesTheCallersStrings) {
    const char *target = "app";
    const char *data = "go";
    XmlNode *instruction = XmlProcessingInstructionCreate(target, data);
    ASSERT_NE(instruction, nullptr);
    EXPECT_EQ(instruction->nodeType, XmlKindProcessingInstruction);
    EXPECT_EQ(instruction->name, target);
    EXPECT_EQ(instruction->value, data);
    EXPECT_EQ(instruction->nameToFree, 0U);
    EXPECT_EQ(instruction->valueToFree, 0U);
    EXPECT_EQ(WrittenBy(XmlProcessingInstructionFilePrint, instruction), "<?app go?>");
    XmlFree(instruction); // releases neither string

    instruction = XmlProcessingInstructionCreate("app", nullptr);
    EXPECT_EQ(WrittenBy(XmlProcessingInstructionFilePrint, instruction), "<?app?>");
    XmlFree(instruction);
}

#if TEST_SUPPORT_CAN_FAIL_MALLOC
/* A creator whose string copy fails reports it and still gives a node. */
TEST(XmlComment, FailedCopyIsReportedAndStillGivesANode) {
    ExpectFailedCopyReported(XmlCommentCreate, XmlKindComment);
}
#endif

} // namespace
