/*
 * Tests of document type declarations: the copied name, the SYSTEM and PUBLIC forms with the
 * internal subset, the setters, and a name that cannot be copied.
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

// The name is passed in a writable array so that the test can change the caller's buffer
// afterwards: after name[0] becomes 'x' the declaration still prints "memo", which holds only if
// the node keeps its own copy. nameToFree 1 marks that copy as the node's to release.
TEST(XmlDocumentType, OwnsItsNameAndStartsWithoutIdentifiers) {
    char name[] = "memo";
    XmlNode *dtd = XmlDocumentTypeCreate(name);
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(dtd->nodeType, XmlKindDocumentType);
    EXPECT_NE(dtd->name, name);
    EXPECT_EQ(dtd->nameToFree, 1U);
    EXPECT_EQ(dtd->subType, 0);
    name[0] = 'x';
    EXPECT_EQ(WrittenBy(XmlDocumentTypeFilePrint, dtd), "<!DOCTYPE memo>");
    XmlFree(dtd);
}

// The declared name travels in the "name" attribute, from which the writer makes <!ELEMENT ...>.
// Null leaves the attribute out, for the case of a declaration without a name. The node belongs to
// the caller until it is appended.
XmlNode *ElementType(const char *declared) {
    XmlNode *element = XmlElementCreate("elementType");
    if (declared != nullptr) {
        XmlSetAttribute(element, "name", declared);
    }
    return element;
}

TEST(XmlDocumentType, Forms) {
    const struct {
        const char *title;
        std::function<void(XmlNode *)> build;
        // 0 is a declaration without an external identifier, 2 the SYSTEM form, 3 the PUBLIC form.
        // The setter called last decides.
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
             // The form goes from 3 to 2, and the public identifier set before no longer shows in
             // the output.
             XmlDocumentTypeSetSystem(d, "s.dtd");
         },
         2, "<!DOCTYPE memo SYSTEM \"s.dtd\">"},
        {"public after system",
         [](XmlNode *d) {
             XmlDocumentTypeSetSystem(d, "s.dtd");
             // A null system identifier does not erase the one set earlier: "s.dtd" is still
             // written, now after "P".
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
             // The percent sign checks that a declared name is written as data and not taken as a
             // format: "100%s" has to come out unchanged.
             XmlDocumentTypeAppendChild(d, ElementType("100%s"));
             // An element with another tag and a text leave no trace in the expected output, while
             // the comment between them is written.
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
        EXPECT_EQ(WrittenBy(XmlDocumentTypeFilePrint, dtd), c.expected);
        XmlFree(dtd);
    }
}

TEST(XmlDocumentType, SettersReturnTheirNode) {
    XmlNode *dtd = XmlDocumentTypeCreate("memo");
    EXPECT_EQ(XmlDocumentTypeSetSystem(dtd, "a"), dtd);
    // The system identifier given here replaces "a", so the SYSTEM attribute reads "c" below.
    EXPECT_EQ(XmlDocumentTypeSetPublic(dtd, "b", "c"), dtd);
    EXPECT_STREQ(XmlGetAttribute(dtd, "SYSTEM"), "c");
    EXPECT_STREQ(XmlGetAttribute(dtd, "PUBLIC"), "b");
    XmlNode *declaration = ElementType("p");
    // Unlike the setters, this returns the appended child and not the declaration. The child now
    // belongs to dtd and goes with it in the release below.
    EXPECT_EQ(XmlDocumentTypeAppendChild(dtd, declaration), declaration);
    EXPECT_EQ(declaration->parent, dtd);
    XmlFree(dtd);
}

#if TEST_SUPPORT_CAN_FAIL_MALLOC
/* A creator whose string copy fails reports it and still gives a node. */
TEST(XmlDocumentType, FailedCopyIsReportedAndStillGivesANode) {
    ExpectFailedCopyReported(XmlDocumentTypeCreate, XmlKindDocumentType);
}
#endif

} // namespace
