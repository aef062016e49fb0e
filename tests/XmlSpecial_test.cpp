/*
 * Drives comment, processing instruction and document type nodes from creation through printing to
 * release. The first tests take one kind at a time: who owns its strings, and the exact text its
 * writer puts on a stream, which Printed brings back as a string. A later test hangs the kinds
 * under one element to see that the general tree writers reach them. Where malloc can be replaced,
 * a last test makes the string copy inside a creator fail and checks the report and the node that
 * is left.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "ExceptRecorder.h"

/* Allocation failures: in builds without a sanitizer the test replaces malloc, so that the next
 * allocations can be made to fail. */
#define TEST_SUPPORT_WITH_FAILING_MALLOC
#include "TestSupport.h"

namespace {

/* What a writer puts on a stream, as a string. */
std::string Printed(void (*print)(XmlNode *, FILE *), XmlNode *node) {
    return PrintedOnStream([print, node](FILE *stream) { print(node, stream); });
}

TEST(XmlComment, OwnsACopyOfItsText) {
    char text[] = "hi";
    XmlNode *comment = XmlCommentCreate(text);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->nodeType, XmlKindComment);
    EXPECT_STREQ(comment->name, "#comment");
    EXPECT_EQ(comment->nameToFree, 0U);
    EXPECT_NE(comment->value, text);
    EXPECT_EQ(comment->valueToFree, 1U);
    // The caller's array changes after the node is made: printing "hi" and not "xi" shows that the
    // node holds its own text.
    text[0] = 'x';
    EXPECT_EQ(Printed(XmlCommentFilePrint, comment), "<!--hi-->");
    XmlFree(comment);
}

TEST(XmlComment, StringFormsAppendToTheBuffer) {
    XmlNode *comment = XmlCommentCreate(" a<b ");
    Buffer *buffer = BufferFromString("x");
    // The two functions take their arguments in opposite order, yet both append and give back the
    // whole buffer, earlier content included.
    EXPECT_STREQ(XmlCommentToString(buffer, comment), "x<!-- a<b -->");
    EXPECT_STREQ(XmlCommentBufferCat(comment, buffer), "x<!-- a<b --><!-- a<b -->");
    // The first call leaves 13 characters, the "x" and 12 for the comment; the second appends the
    // same 12 again: 1 + 12 + 12 = 25.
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
    // These compare addresses and not characters: the node points at the caller's strings, which
    // must therefore outlive it.
    EXPECT_EQ(instruction->name, target);
    EXPECT_EQ(instruction->value, data);
    EXPECT_EQ(instruction->nameToFree, 0U);
    EXPECT_EQ(instruction->valueToFree, 0U);
    EXPECT_EQ(Printed(XmlProcessingInstructionFilePrint, instruction), "<?app go?>");
    XmlFree(instruction); // releases neither string

    instruction = XmlProcessingInstructionCreate("app", nullptr);
    EXPECT_EQ(Printed(XmlProcessingInstructionFilePrint, instruction), "<?app?>");
    XmlFree(instruction);
}

TEST(XmlDocumentType, OwnsItsNameAndStartsWithoutIdentifiers) {
    char name[] = "memo";
    XmlNode *dtd = XmlDocumentTypeCreate(name);
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(dtd->nodeType, XmlKindDocumentType);
    EXPECT_NE(dtd->name, name);
    EXPECT_EQ(dtd->nameToFree, 1U);
    EXPECT_EQ(dtd->subType, 0);
    name[0] = 'x';
    EXPECT_EQ(Printed(XmlDocumentTypeFilePrint, dtd), "<!DOCTYPE memo>");
    XmlFree(dtd);
}

// Builds the kind of child that a document type prints as an ELEMENT declaration. Null leaves the
// name attribute out, for a declaration without a name. The caller owns the result until it is
// appended.
XmlNode *ElementType(const char *declared) {
    XmlNode *element = XmlElementCreate("elementType");
    if (declared != nullptr) {
        XmlSetAttribute(element, "name", declared);
    }
    return element;
}

// The expected subType follows the last setter called: 0 with none, 2 for system, 3 for public.
// Children do not change it.
TEST(XmlDocumentType, Forms) {
    const struct {
        const char *title;
        std::function<void(XmlNode *)> build;
        int subType;
        const char *expected;
    } cases[] = {
        {"system", [](XmlNode *d) { XmlDocumentTypeSetSystem(d, "memo.dtd"); }, 2,
         "<!DOCTYPE memo SYSTEM \"memo.dtd\">"},
        {"public alone", [](XmlNode *d) { XmlDocumentTypeSetPublic(d, "P", nullptr); }, 3,
         "<!DOCTYPE memo PUBLIC \"P\">"},
        {"public and system", [](XmlNode *d) { XmlDocumentTypeSetPublic(d, "P", "memo.dtd"); }, 3,
         "<!DOCTYPE memo PUBLIC \"P\" \"memo.dtd\">"},
        {"system after public",
         [](XmlNode *d) {
             XmlDocumentTypeSetPublic(d, "P", nullptr);
             XmlDocumentTypeSetSystem(d, "s.dtd");
         },
         2, "<!DOCTYPE memo SYSTEM \"s.dtd\">"},
        {"public after system",
         [](XmlNode *d) {
             // A null system argument keeps the identifier set before, so "s.dtd" is still written
             // after "P".
             XmlDocumentTypeSetSystem(d, "s.dtd");
             XmlDocumentTypeSetPublic(d, "P", nullptr);
         },
         3, "<!DOCTYPE memo PUBLIC \"P\" \"s.dtd\">"},
        {"internal subset",
         [](XmlNode *d) {
             XmlDocumentTypeSetPublic(d, "P", "memo.dtd");
             XmlDocumentTypeAppendChild(d, ElementType("para"));
         },
         3, "<!DOCTYPE memo PUBLIC \"P\" \"memo.dtd\" [\n<!ELEMENT para>\n]>"},
        {"declarations and skipped children",
         [](XmlNode *d) {
             // The %s must come out as written, which it would not if the name were used as a
             // printf format.
             XmlDocumentTypeAppendChild(d, ElementType("100%s"));
             // An element of another name and a text node are accepted as children but not
             // written; the comment between them is.
             XmlDocumentTypeAppendChild(d, XmlElementCreate("other"));
             XmlDocumentTypeAppendChild(d, XmlCommentCreate("note"));
             XmlDocumentTypeAppendChild(d, XmlTextCreate("text"));
             XmlDocumentTypeAppendChild(d, ElementType(nullptr));
         },
         0, "<!DOCTYPE memo [\n<!ELEMENT 100%s>\n<!--note-->\n<!ELEMENT >\n]>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        XmlNode *dtd = XmlDocumentTypeCreate("memo");
        c.build(dtd);
        EXPECT_EQ(dtd->subType, c.subType);
        EXPECT_EQ(Printed(XmlDocumentTypeFilePrint, dtd), c.expected);
        XmlFree(dtd);
    }
}

TEST(XmlDocumentType, SettersReturnTheirNode) {
    XmlNode *dtd = XmlDocumentTypeCreate("memo");
    EXPECT_EQ(XmlDocumentTypeSetSystem(dtd, "a"), dtd);
    EXPECT_EQ(XmlDocumentTypeSetPublic(dtd, "b", "c"), dtd);
    EXPECT_STREQ(XmlGetAttribute(dtd, "SYSTEM"), "c");
    EXPECT_STREQ(XmlGetAttribute(dtd, "PUBLIC"), "b");
    XmlNode *declaration = ElementType("p");
    // Unlike the setters, this gives back the child and not the document type. Freeing dtd then
    // covers the child too.
    EXPECT_EQ(XmlDocumentTypeAppendChild(dtd, declaration), declaration);
    EXPECT_EQ(declaration->parent, dtd);
    XmlFree(dtd);
}

} // namespace

namespace {

TEST(XmlSpecial, TreeWritersReachTheseKinds) {
    XmlNode *root = XmlElementCreate("r");
    XmlAppendChild(root, XmlCommentCreate("c"));
    XmlAppendChild(root, XmlProcessingInstructionCreate("app", "go"));
    XmlNode *dtd = XmlAppendChild(root, XmlDocumentTypeCreate("memo"));
    XmlDocumentTypeSetSystem(dtd, "m.dtd");
    XmlAppendChild(root, XmlContainerBufferCreate("b"));
    EXPECT_EQ(
        Printed(XmlFilePrint, root),
        "<r><!--c--><?app go?><!DOCTYPE memo SYSTEM \"m.dtd\"><#container>b</#container></r>");
    // The string form has comments but no processing instructions, document types or containers.
    EXPECT_STREQ(XmlToString(root), "<r><!--c--></r>");
    XmlFree(root);
}

} // namespace

#if TEST_SUPPORT_CAN_FAIL_MALLOC
namespace {

/* A creator whose string copy fails reports it and still gives a node, without the string. */
TEST(XmlSpecial, FailedCopiesInTheCreatorsAreReported) {
    const struct {
        const char *title;
        XmlNode *(*create)(const char *);
        int kind;
    } cases[] = {
        {"comment", XmlCommentCreate, XmlKindComment},
        {"document type", XmlDocumentTypeCreate, XmlKindDocumentType},
    };
    XmlFree(XmlElementCreate("warm")); // a record waits on the free list: only the copy fails
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ExceptRecorder recorder;
        // Armed for one allocation just before the call and reset just after it, so that
        // allocations made by the checks below cannot be the ones that fail.
        failingMallocs = 1;
        XmlNode *node = c.create("text");
        failingMallocs = 0;
        ASSERT_EQ(recorder.reports().size(), 1U);
        ExpectReport(recorder.reports()[0], "XmlNode", "MA", "memory allocation failed", "", "", 2);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nodeType, c.kind);
        // The freed record goes back to the free list, so in the next case too the string copy is
        // the first allocation.
        XmlFree(node);
    }
}

} // namespace
#endif
