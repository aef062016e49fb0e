/*
 * XmlDump_test.cpp: the debugging dump: its codes, indentation and line layout, the kinds it
 * shows as elements, and deep trees without recursion.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

// XmlElementCreate gives an ordinary element, so the empty kind is set by hand. It changes the
// dump from "1:1 <d> no child" to "1:2 <d/>".
XmlNode *EmptyElement(const char *tag) {
    XmlNode *element = XmlElementCreate(tag);
    element->subType = XmlElementKindEmpty;
    return element;
}

} // namespace

TEST(XmlDump, ElementWithAttributeAndText) {
    XmlNode *element = Element("a", {XmlTextCreate("t")});
    XmlSetAttribute(element, "x", "1");
    // A line opens with the node's kind and subtype, 1:1 for the element and 3:0 for the text. The
    // closing tag has blanks in that column.
    EXPECT_EQ(CapturedStdout([element] { XmlDump(element); }),
              " 1:1  <a x=\"1\">\n 3:0   t\n      </a>\n");
    XmlFree(element);
}

TEST(XmlDump, NestingIndentsAndSeparatesChildren) {
    // The three children cover the three layouts: an element with content, one without children,
    // and one of the empty kind.
    XmlNode *element = Element(
        "a", {Element("b", {XmlTextCreate("t")}), XmlElementCreate("c"), EmptyElement("d")});
    /* Both dumps write the children alike; they differ in the first line and the last line end. */
    const std::string children = " 1:1   <b>\n"
                                 " 3:0    t\n"
                                 "       </b>\n"
                                 "\n"
                                 " 1:1   <c> no child \n"
                                 "\n"
                                 " 1:2   <d/>\n"
                                 "      </a>";
    EXPECT_EQ(CapturedStdout([element] { XmlDump(element); }), " 1:1  <a>\n" + children + "\n");
    // XmlElementDump leaves out the code column of the first line and the line end after the last
    // tag.
    EXPECT_EQ(CapturedStdout([element] { XmlElementDump(element); }), "<a>\n" + children);
    // The indentation buffer is shared by all dumps, so it must be empty again at the end, or the
    // next dump would start indented.
    EXPECT_STREQ(XmlDumpBufferIndent->buf, "");
    XmlFree(element);
}

TEST(XmlDump, DeepTreesAreDumpedWithoutRecursion) {
    const int depth = 3000; /* the indentation makes the dump quadratic in the depth */
    XmlNode *root = XmlElementCreate("d");
    XmlNode *node = root;
    for (int level = 1; level < depth; level++) {
        node = XmlAppendChild(node, XmlElementCreate("d"));
    }
    std::string dump = CapturedStdout([root] { XmlDump(root); });
    // The innermost of the 3000 elements has 2999 ancestors, and its line carries one blank of
    // indentation for each of them.
    std::string deepest = "\n 1:1 " + std::string(depth - 1, ' ') + " <d> no child \n";
    EXPECT_EQ(dump.compare(0, 10, " 1:1  <d>\n"), 0);
    EXPECT_NE(dump.find(deepest), std::string::npos);
    // The last 11 characters are six blanks, the four of the tag and the line end: the indentation
    // is back at the root's level.
    EXPECT_EQ(dump.compare(dump.size() - 11, 11, "      </d>\n"), 0);
    EXPECT_STREQ(XmlDumpBufferIndent->buf, "");
    XmlFree(root);
}

TEST(XmlDump, CodesAboveNineLoseTheirLeadingBlank) {
    XmlNode *end = XmlNodeCreate(XmlKindEndElement);
    XmlReplaceName(end, "e");
    XmlNode *container = XmlContainerCreate(XmlContainerKindRecordPointer);
    // The kind is right-aligned in two places, so 16 and 18 fill the place that is blank before a
    // 1 or a 3.
    EXPECT_EQ(CapturedStdout([end] { XmlDump(end); }), "16:0  </e>\n");
    EXPECT_EQ(CapturedStdout([container] { XmlDump(container); }), "18:83 <#container> -->\n");
    XmlFree(end);
    // With the flag cleared, XmlFree does not take the container's value for a string of its own
    // to release.
    container->valueToFree = 0;
    XmlFree(container);
}

TEST(XmlDump, NullDumpsTheCounters) {
    // The expected text is captured from the program itself, because the counters depend on the
    // tests that ran before.
    std::string counters = CapturedStdout([] { XmlInternalDump(); });
    EXPECT_EQ(CapturedStdout([] { XmlDump(nullptr); }), counters);
    EXPECT_NE(counters.find("XML Dump"), std::string::npos);
}

/* The reserved codes are dumped as elements are; other unknown codes as their codes alone. */
TEST(XmlDump, ReservedKindsAreDumpedAsElements) {
    const struct {
        int kind;
        const char *expected;
    } cases[] = {
        {XmlKindReservedFirst, "23:0  <r> no child \n"},
        {24, "24:0  <r> no child \n"},
        {XmlKindReservedLast, "25:0  <r> no child \n"},
        {26, "26:0  \n"},
        {XmlKindSgml, "22:0  \n"},
    };
    for (const auto &c : cases) {
        XmlNode *node = XmlNodeCreate(c.kind);
        // All the nodes get the name "r", so that its absence for 22 and 26, the codes next to the
        // reserved range, shows that the name was left out by choice of kind.
        XmlReplaceName(node, "r");
        EXPECT_EQ(CapturedStdout([node] { XmlDump(node); }), c.expected) << c.kind;
        XmlFree(node);
    }
}
