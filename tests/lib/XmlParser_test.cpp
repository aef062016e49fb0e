/*
 * Tests of the XML tree parser: texts to printed trees, every report with what the parser gives
 * when the error action returns, the cursor operations, and very deep nesting.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ExceptRecorder.h"
#include "SeltoKernel.h"
#include "TestSupport.h"
#include "XmlNode.h"

namespace {

/* The tree as the stream writer prints it (processing instructions and document types have no
 * string form, so the stream form is used throughout). */
std::string Printed(XmlNode *node) {
    return PrintedOnStream([node](FILE *stream) { XmlFilePrint(node, stream); });
}

/* True when no begin or end element is left anywhere in the tree. */
bool HasNoTagNodes(XmlNode *root) {
    // The stack of pending nodes lives on the heap, so the depth of a tree costs no call stack.
    // The root is dereferenced without a check, so callers pass only a node they have already
    // found not to be null.
    std::vector<XmlNode *> pending{root};
    while (!pending.empty()) {
        XmlNode *node = pending.back();
        pending.pop_back();
        // These two kinds are what the parser works with while an element is still open or being
        // closed. A finished element is XmlKindElement, so meeting either one means an element was
        // left half built.
        if (node->nodeType == XmlKindBeginElement || node->nodeType == XmlKindEndElement) {
            return false;
        }
        // The walk follows children only. The attribute list hangs off its own field and is not
        // visited.
        for (XmlNode *child = node->firstChild; child != nullptr; child = child->nextSibling) {
            pending.push_back(child);
        }
    }
    return true;
}

// One text and the print of the node made from it. The two differ where the parser normalises its
// input, as in c=2, which prints as c="2".
struct ParseCase {
    const char *input;
    const char *printed; /* null: no node */
};

TEST(XmlParser, ParsesTextsIntoTrees) {
    // Only the first node of a text is returned: "  <a/>" gives the leading blanks and "<a/>rest"
    // gives the element. A tag that is never closed becomes an empty element and its content moves
    // up beside it, so <a><b><c>x</a> prints as <a><b/><c/>x</a>. A repeated attribute keeps one
    // entry with the last value. Single quotes do not delimit an attribute value, so they stay
    // part of it. A document type inside an element is dropped, and so is the bracketed part of
    // one that stands alone.
    const ParseCase cases[] = {
        {"", nullptr},
        {"hello", "hello"},
        {"  <a/>", "  "},
        {"<a/>rest", "<a/>"},
        {"<a></a>", "<a></a>"},
        {"<a> <b>x</b> </a>", "<a> <b>x</b> </a>"},
        {"<a>x &amp; y &#65;</a>", "<a>x &amp; y &#65;</a>"},
        {"<a b=\"1\" c=2 d>t</a>", "<a b=\"1\" c=\"2\" d=\"\">t</a>"},
        {"<a b=1/>", "<a b=\"1\"/>"},
        {"<a b=x/y></a>", "<a b=\"x/y\"></a>"},
        {"<a b = \"1\"></a>", "<a b=\"1\"></a>"},
        {"<a b=\"1\" b=\"2\"></a>", "<a b=\"2\"></a>"},
        {"<a b='x'></a>", "<a b=\"'x'\"></a>"},
        {"<a b=\"&lt;\"\n\tc=\"2\"/>", "<a b=\"&lt;\" c=\"2\"/>"},
        {"<a d />", "<a d=\"\"/>"},
        {"<a d e></a>", "<a d=\"\" e=\"\"></a>"},
        {"<a\tb>x</a\tb>", "<a\tb>x</a\tb>"},
        {"<a><br>x</a>", "<a><br/>x</a>"},
        {"<a><b><c>x</a>", "<a><b/><c/>x</a>"},
        {"<a><b>1<c>2</b>3</a>", "<a><b>1<c/>2</b>3</a>"},
        {"<a><!DOCTYPE x><b/></a>", "<a><b/></a>"},
        {"<a><?pi d?><!--c--></a>", "<a><?pi d?><!--c--></a>"},
        {"<a>\n<b/>\r\n</a>", "<a>\n<b/>\r\n</a>"},
        {"<!-- c -->", "<!-- c -->"},
        {"<!---->", "<!---->"},
        {"<?pi  x?>", "<?pi  x?>"},
        {"<?xml version='1.0'?><r/>", "<?xml version='1.0'?>"},
        {"<!DOCTYPE r SYSTEM \"r.dtd\">", "<!DOCTYPE r SYSTEM \"r.dtd\">"},
        {"<!DOCTYPE r [<!ELEMENT r ANY>]>", "<!DOCTYPE r>"},
        {"<!DOCTYPE\n r PUBLIC \"P\" \"s\">", "<!DOCTYPE r PUBLIC \"P\" \"s\">"},
        {"<!DOCTYPE r PUBLIC \"P\">", "<!DOCTYPE r PUBLIC \"P\">"},
        {"<![CDATA[x]]></![CDATA[x]]>", "<![CDATA[x]]></![CDATA[x]]>"},
    };
    for (const ParseCase &c : cases) {
        // A fresh recorder for each case keeps the reports of one text from being counted against
        // the next.
        ExceptRecorder recorder;
        XmlNode *node = XmlFromString(c.input);
        if (c.printed == nullptr) {
            EXPECT_EQ(node, nullptr) << "input: " << c.input;
        } else {
            ASSERT_NE(node, nullptr) << "input: " << c.input;
            EXPECT_EQ(Printed(node), c.printed) << "input: " << c.input;
            EXPECT_TRUE(HasNoTagNodes(node)) << "input: " << c.input;
        }
        EXPECT_TRUE(recorder.reports().empty()) << "input: " << c.input;
        // The case of the empty text passes null here, so XmlFree has to accept it.
        XmlFree(node);
    }
    EXPECT_EQ(XmlFromString(nullptr), nullptr);
}

TEST(XmlParser, BuildsTheNodeKinds) {
    XmlNode *a = XmlFromString("<a> <b>x</b><c/> </a>");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nodeType, XmlKindElement);
    // subType tells how an element was written: 1 for a start and an end tag, as a and b here, 2
    // for an empty one, as c below.
    EXPECT_EQ(a->subType, 1);
    // The four children are the blank, b, c and the second blank. Text made only of white space is
    // kept as a node of its own, which is why b is the second child and not the first.
    EXPECT_EQ(XmlLength(a), 4);
    XmlNode *b = a->firstChild->nextSibling;
    EXPECT_EQ(a->firstChild->nodeType, XmlKindText);
    EXPECT_STREQ(a->firstChild->value, " ");
    EXPECT_STREQ(b->name, "b");
    EXPECT_EQ(b->subType, 1);
    EXPECT_STREQ(XmlLeafText(b), "x");
    EXPECT_EQ(b->nextSibling->subType, 2);
    XmlFree(a);

    XmlNode *pi = XmlFromString("<?pi?>");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->nodeType, XmlKindProcessingInstruction);
    EXPECT_STREQ(pi->name, "pi");
    // Without data the value stays null; it does not become an empty string.
    EXPECT_EQ(pi->value, nullptr);
    XmlFree(pi);

    XmlNode *comment = XmlFromString("<!-- c -->");
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->nodeType, XmlKindComment);
    EXPECT_STREQ(comment->value, " c ");
    XmlFree(comment);

    XmlNode *dtd = XmlFromString("<!DOCTYPE r SYSTEM \"r.dtd\">");
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(dtd->nodeType, XmlKindDocumentType);
    EXPECT_EQ(dtd->subType, 2);
    // The external identifier of a document type is kept as an attribute named after its keyword.
    EXPECT_STREQ(XmlGetAttribute(dtd, "SYSTEM"), "r.dtd");
    XmlFree(dtd);
}

TEST(XmlParser, ProcessingInstructionOutlivesTheParserBuffers) {
    XmlNode *pi = XmlFromString("<?app go now?>");
    // Both calls go through the same implicit parser, so this longer target and data overwrite its
    // scratch buffers. The first node still reads correctly only if it holds copies of its own.
    XmlNode *other =
        XmlFromString("<?zzzzzzzzzzzzzzzzzzzzzzzzzzz yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy?>");
    EXPECT_STREQ(pi->name, "app");
    EXPECT_STREQ(pi->value, "go now");
    XmlFree(pi);
    XmlFree(other);
}

// The expected parts of one report. The module is not among them because the loop below compares
// it with the same name for every report.
struct Report {
    std::string code, messBegin, messParam, messEnd;
    int level;
};

struct ReportCase {
    const char *input;
    // In the order they are made. One mistake can give several: for "<a>" the search for the end
    // tag fails first, then the start tag left without its element is reported as a premature end
    // mark.
    std::vector<Report> reports;
    const char *printed; /* what is returned when the action returns; null: no node */
};

TEST(XmlParser, ReportsAndWhatFollowsWhenTheActionReturns) {
    // Reports quote only a piece of the input. An unterminated comment or instruction shows its
    // first 10 characters, "data and more" becoming "data and m", and a stray slash shows up to
    // 50. For a missing end tag the excerpt begins 10 characters before the reading position: in
    // the abcdefghij case reading stopped behind </x> at offset 26, so the excerpt starts at
    // offset 16 with "456789" and runs for 40 characters. Where the text is shorter, as in
    // "<a>text", it is shown whole.
    const ReportCase cases[] = {
        {"</a>", {{"SY", "premature end mark </", "a", ">", 2}}, nullptr},
        {"<a>",
         {{"SY", "looking for </", "a", "> and finding :<a>", 2},
          {"SY", "premature end mark </", "a", ">", 2}},
         nullptr},
        {"<a>text",
         {{"SY", "looking for </", "a", "> and finding :<a>text", 2},
          {"SY", "premature end mark </", "a", ">", 2}},
         nullptr},
        {"<a><b></c></a>",
         {{"SY", "looking for </", "a", "> and finding :<a><b></c></a>", 2},
          {"SY", "premature end mark </", "a", ">", 2}},
         nullptr},
        {"<abcdefghij>0123456789</x>tail and a much longer rest of the text after it",
         {{"SY", "looking for </", "abcdefghij",
           "> and finding :456789</x>tail and a much longer rest of", 2},
          {"SY", "premature end mark </", "abcdefghij", ">", 2}},
         nullptr},
        {"<a>x<!-- y", // the comment fails, and so does the element
         {{"SY", "Comment", " y", "unterminated", 2},
          {"SY", "looking for </", "a", "> and finding :<a>x<!-- y", 2},
          {"SY", "premature end mark </", "a", ">", 2}},
         nullptr},
        {"<!--0123456789abc", {{"SY", "Comment", "0123456789", "unterminated", 2}}, nullptr},
        {"<?",
         {{"SY", "Empty target", "", "", 2},
          {"SY", "Processing Instruction", "", "unterminated", 2}},
         nullptr},
        {"<?pi data and more",
         {{"SY", "Processing Instruction", "data and m", "unterminated", 2}},
         nullptr},
        {"<!DOCTYPE", {{"SY", "Empty doc type", "", "", 2}}, nullptr},
        {"<!DOCTYP", {{"SY", "Empty doc type", "", "", 2}}, nullptr},
        {"<!DOCTYPE r PUBLIC \"x",
         {{"SY", "attribute val not terminated", "", "", 2},
          {"SY", "empty DOCTYPE PUBLIC", "r", "", 2}},
         "<!DOCTYPE r PUBLIC \"\">"},
        {"<!DOCTYPE r PUBLIC", {}, "<!DOCTYPE r>"},
        {"<!DOCTYPE r SYSTEM \"x",
         {{"SY", "attribute val not terminated", "", "", 2}},
         "<!DOCTYPE r SYSTEM \"\">"},
        {"<a b=\"1", {{"SY", "attribute val not terminated", "", "", 2}}, nullptr},
        {"<a b=1", {{"SY", "unterminated attribute val", "", "", 2}}, nullptr},
        {"<a b", {{"SY", "premature end of text after attribute ", "b", "", 2}}, nullptr},
        {"<a b  ", {{"SY", "premature end of text after attribute ", "b", "", 2}}, nullptr},
        {"<a b=", {{"SY", "premature end of text after attribute ", "b", "", 2}}, nullptr},
        {"<a b= \n", {{"SY", "premature end of text after attribute ", "b", "", 2}}, nullptr},
        {"<a b?></a>", {{"SY", "Attribute not fit for", "b", "", 2}}, "<a b=\"?\"></a>"},
        {"<a b 1></a>", {{"SY", "Attribute not fit for", "b", "", 2}}, "<a b=\"1\"></a>"},
        {"<", {{"SY", "Empty tag", "", "", 2}}, nullptr},
        {"</", {{"SY", "Emptytag in end mark", "", "", 2}}, nullptr},
        {"<a></",
         {{"SY", "Emptytag in end mark", "", "", 2},
          {"SY", "looking for </", "a", "> and finding :<a></", 2},
          {"SY", "premature end mark </", "a", ">", 2}},
         nullptr},
        {"<a></a >", {{"SY", "Bad end mark ", "a", "", 2}}, "<a></a>"},
        {"<a></a", {{"SY", "Bad end mark ", "a", "", 2}}, "<a></a>"},
        {"<a/b>", {{"SY", "syntax error after / in ", ">", "", 3}}, nullptr},
        {"<a/", {{"SY", "syntax error after / in ", "", "", 3}}, nullptr},
        {"<a/x 123456789012345678901234567890123456789012345678901234567890=1/>",
         {{"SY", "syntax error after / in ", " 1234567890123456789012345678901234567890123456789",
           "", 3}},
         "<a 123456789012345678901234567890123456789012345678901234567890=\"1\"/>"},
        {"<a/x y=\"1\">t</a>",
         {{"SY", "syntax error after / in ", " y=\"1\">t</a>", "", 3}},
         "<a y=\"1\">t</a>"},
        {"<a=1>", {{"SY", "Bad character after tag ", "a", "=", 2}}, nullptr},
        {"<a?>x</a>", {{"SY", "Bad character after tag ", "a", "?", 2}}, nullptr},
        {"<r><a=1></r>",
         {{"SY", "Bad character after tag ", "a", "=", 2},
          {"SY", "looking for </", "r", "> and finding :<r><a=1></r>", 2},
          {"SY", "premature end mark </", "r", ">", 2}},
         nullptr},
    };
    for (const ReportCase &c : cases) {
        ExceptRecorder recorder;
        XmlNode *node = XmlFromString(c.input);
        if (c.printed == nullptr) {
            EXPECT_EQ(node, nullptr) << "input: " << c.input;
        } else if (node == nullptr) {
            // A failure is added without leaving the test, so the reports of this text are still
            // compared below.
            ADD_FAILURE() << "no node for input: " << c.input;
        } else {
            EXPECT_EQ(Printed(node), c.printed) << "input: " << c.input;
        }
        XmlFree(node);
        const std::vector<ExceptReport> &reports = recorder.reports();
        // This has to stop the test on a mismatch, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(reports.size(), c.reports.size()) << "input: " << c.input;
        for (size_t i = 0; i < reports.size(); i++) {
            EXPECT_EQ(reports[i].module, "XmlParser") << "input: " << c.input;
            EXPECT_EQ(reports[i].code, c.reports[i].code) << "input: " << c.input;
            EXPECT_EQ(reports[i].messBegin, c.reports[i].messBegin) << "input: " << c.input;
            EXPECT_EQ(reports[i].messParam, c.reports[i].messParam) << "input: " << c.input;
            EXPECT_EQ(reports[i].messEnd, c.reports[i].messEnd) << "input: " << c.input;
            EXPECT_EQ(reports[i].level, c.reports[i].level) << "input: " << c.input;
        }
    }
}

TEST(XmlParser, DefaultActionEndsTheProgram) {
    // No recorder is installed here, so the default action stays in force. It ends the process,
    // which is why the call runs in a death test. The pattern is a regular expression, hence the
    // escaped asterisks. The three message parts are each followed by a blank: "in " and ">" and
    // an empty end give two blanks before the > and two after it.
    EXPECT_EXIT(XmlFromString("<a/b>"), ::testing::ExitedWithCode(1),
                "\\*\\*\\* XmlParser: SY : syntax error after / in  >  ");
    EXPECT_EXIT(XmlFromString("<a>"), ::testing::ExitedWithCode(1),
                "XmlParser: SY : looking for </ a > and finding :<a> ");
}

TEST(XmlParser, ParserRecordsAreReusable) {
    XmlParser *parser = XmlParserCreate();
    ASSERT_NE(parser, nullptr);
    // These are the starting sizes of the two scratch buffers; a longer name or text makes them
    // grow.
    EXPECT_EQ(parser->bufText->size, 100);
    EXPECT_EQ(parser->bufName->size, 10);
    XmlParserInit(parser, "<a>1</a>");
    XmlNode *a = XmlParserGetRootNode(parser);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(parser->rootElem, a);
    EXPECT_EQ(Printed(a), "<a>1</a>");
    // The tree belongs to the caller. It is freed before the parser is given its next text, and
    // the same parser record then reads "b" as if new.
    XmlFree(a);
    XmlParserInit(parser, "b");
    XmlNode *b = XmlParserGetRootNode(parser);
    EXPECT_EQ(Printed(b), "b");
    // A text run that reaches the end of the input leaves the cursor null, not pointing at the
    // terminator.
    EXPECT_EQ(parser->nextStr, nullptr);
    XmlFree(b);
    XmlParserFree(parser);
    XmlParserFree(nullptr);
}

TEST(XmlParser, CursorStandsWhereTheNextNodeBegins) {
    XmlParser *parser = XmlParserCreate();
    ASSERT_NE(parser, nullptr);
    const char *text = "<m><s>1</s> <s/></m>";
    XmlParserInit(parser, text);
    // The cursor is a pointer into the caller's own string, not into a copy, so the text has to
    // stay alive while the parser reads it. The offsets below rely on the same fact.
    EXPECT_EQ(XmlParserCursor(parser), text);
    XmlNode *m = XmlParserGetXmlUnit(parser);
    // Only the three characters of <m> are consumed: a unit is a single tag or text run, not a
    // whole element.
    EXPECT_EQ(XmlParserCursor(parser), text + 3);
    XmlNode *s = XmlParserGetXmlUnit(parser);
    // Reads the content of s together with its end tag. <m> takes offsets 0 to 2, <s> 3 to 5, the
    // 1 is at 6 and </s> takes 7 to 10, so the cursor then stands on the blank at 11.
    ASSERT_NE(XmlParserGetElementContent(parser, s), nullptr);
    EXPECT_EQ(XmlParserCursor(parser), text + 11);
    // Reading unit by unit does not link s into m, so each is freed separately.
    XmlFree(s);
    XmlFree(m);
    XmlParserInit(parser, "tail");
    XmlFree(XmlParserGetXmlUnit(parser));
    EXPECT_EQ(XmlParserCursor(parser), nullptr); // the text run used up the text
    XmlParserFree(parser);
}

TEST(XmlParser, ElementContentLeavesTheWrongEndTagForTheCaller) {
    ExceptRecorder recorder;
    XmlParser *parser = XmlParserCreate();
    XmlParserInit(parser, "<b>x</c>");
    // Reading one unit gives a begin element; it turns into an element only when its content and
    // end tag are read.
    XmlNode *b = XmlParserGetXmlUnit(parser);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nodeType, XmlKindBeginElement);
    // The end tag names c, not b, so the content call gives up with null. It keeps the end tag in
    // lastTag so that the caller can match it against an outer element.
    EXPECT_EQ(XmlParserGetElementContent(parser, b), nullptr);
    ASSERT_NE(parser->lastTag, nullptr);
    EXPECT_EQ(parser->lastTag->nodeType, XmlKindEndElement);
    EXPECT_STREQ(parser->lastTag->name, "c");
    // The caller frees only b. The remembered end tag stays with the parser, and the next
    // XmlParserInit clears it.
    XmlFree(b);
    XmlParserInit(parser, "");
    EXPECT_EQ(parser->lastTag, nullptr);
    XmlParserFree(parser);
    // A mismatched end tag is not reported at this level; it may still close an outer element, and
    // only the caller can tell.
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(XmlParser, AttributeWithoutElementGivesATestLeaf) {
    XmlParser *parser = XmlParserCreate();
    XmlParserInit(parser, "  x=\"v\" y>");
    // With no element to receive it, the attribute comes back as a leaf of its own: the name
    // becomes an attribute of the leaf and the value its text.
    XmlNode *leaf = XmlParserGetAttribute(parser, nullptr);
    EXPECT_EQ(Printed(leaf), "<testAttribute name=\"x\">v</testAttribute>");
    XmlFree(leaf);
    XmlNode *second = XmlParserGetAttribute(parser, nullptr);
    EXPECT_EQ(Printed(second), "<testAttribute name=\"y\"></testAttribute>");
    XmlFree(second);
    // The > ends the attributes. The call returns null and leaves the > unread for whoever
    // completes the tag.
    EXPECT_EQ(XmlParserGetAttribute(parser, nullptr), nullptr);
    EXPECT_STREQ(parser->nextStr, ">");
    XmlParserFree(parser);
}

TEST(XmlParser, CursorOperations) {
    ExceptRecorder recorder;
    XmlParser *parser = XmlParserCreate();
    auto at = [&](const char *text) { XmlParserInit(parser, text); };

    at("name\tx y");
    // A blank ends a name but a tab does not, which is also why <a followed by a tab and b> reads
    // as one tag name.
    EXPECT_STREQ(XmlParserGetName(parser), "name\tx");
    EXPECT_STREQ(parser->nextStr, " y");
    at("=v");
    // An empty name and the end of the text are told apart: a delimiter right at the cursor gives
    // an empty string, an exhausted text gives null.
    EXPECT_STREQ(XmlParserGetName(parser), "");
    at("");
    EXPECT_EQ(XmlParserGetName(parser), nullptr);

    at("'abc\"rest");
    // The value is opened here by a single quote and runs to the double quote, which is consumed
    // with it.
    EXPECT_STREQ(XmlParserGetAttVal(parser), "abc");
    EXPECT_STREQ(parser->nextStr, "rest");
    at("ab/c d");
    // A slash belongs to an unquoted value unless > follows it. That keeps b=x/y whole and still
    // lets b=1/> close its tag.
    EXPECT_STREQ(XmlParserGetAttValNoQuote(parser), "ab/c");
    at("ab/>");
    EXPECT_STREQ(XmlParserGetAttValNoQuote(parser), "ab");
    EXPECT_STREQ(parser->nextStr, "/>");

    at("one-->two");
    EXPECT_STREQ(XmlParserGetTextUntilSkip(parser, "-->"), "one");
    EXPECT_STREQ(parser->nextStr, "two");
    // When the terminator is not found the cursor stays where it was, so the caller can go on from
    // the same place.
    EXPECT_EQ(XmlParserGetTextUntilSkip(parser, "-->"), nullptr);
    EXPECT_STREQ(parser->nextStr, "two");

    at(" \t\nx");
    EXPECT_STREQ(XmlParserSkipBrk(parser, " \t\n"), "x");
    at("  ");
    // Skipping to the end of the text gives null, not an empty string.
    EXPECT_EQ(XmlParserSkipBrk(parser, " "), nullptr);

    at("(a(b)c)d");
    // Nested pairs are counted, so the first ) closes only the inner pair. The outer pair is
    // consumed but left out of the result.
    EXPECT_STREQ(XmlParserGetBetweenParenthesis(parser, '(', ')'), "a(b)c");
    EXPECT_STREQ(parser->nextStr, "d");
    at("(a(b)");
    // Two opening marks against one closing mark leave the outer pair open. This makes the single
    // report counted at the end of the test.
    EXPECT_EQ(XmlParserGetBetweenParenthesis(parser, '(', ')'), nullptr);

    at("123x");
    EXPECT_STREQ(XmlParserGetInteger(parser), "123");
    // No digit stands at the cursor, so the result is null and the x stays unread.
    EXPECT_EQ(XmlParserGetInteger(parser), nullptr);
    EXPECT_STREQ(parser->nextStr, "x");

    at("abc;d");
    EXPECT_STREQ(XmlParserGetTextUntilBrk(parser, ";,"), "abc");
    // The first call stopped in front of the ; without consuming it, so a second call finds
    // nothing before the delimiter.
    EXPECT_STREQ(XmlParserGetTextUntilBrk(parser, ";,"), "");
    at("abc");
    // Here the end of the text serves as a delimiter. XmlParserGetTextStrpbrk below differs in
    // this: without a delimiter it gives null and does not move.
    EXPECT_STREQ(XmlParserGetTextUntilBrk(parser, ";"), "abc");

    at("abc;d");
    EXPECT_STREQ(XmlParserGetTextStrpbrk(parser, ";"), "abc");
    EXPECT_STREQ(parser->nextStr, ";d");
    at("abc");
    EXPECT_EQ(XmlParserGetTextStrpbrk(parser, ";"), nullptr);
    EXPECT_STREQ(parser->nextStr, "abc");

    at("text<b/>");
    XmlNode *text = XmlParserGetText(parser);
    EXPECT_STREQ(text->value, "text");
    EXPECT_STREQ(parser->nextStr, "<b/>");
    XmlFree(text);

    const std::vector<ExceptReport> &reports = recorder.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].messBegin, "parenthesis expr not terminated");
    XmlParserFree(parser);
}

TEST(XmlParser, MillionDeepNestingReadsWithoutRecursion) {
    const size_t depth = 1000000;
    std::string text;
    // Each level adds 3 bytes for <a> and 4 for </a>, 7,000,001 with the x, so 8 bytes a level is
    // room enough to build the text without reallocating.
    text.reserve(depth * 8 + 1);
    for (size_t i = 0; i < depth; i++) {
        text += "<a>";
    }
    text += "x";
    for (size_t i = 0; i < depth; i++) {
        text += "</a>";
    }
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    size_t levels = 0;
    XmlNode *node = root;
    // Each element has a single child, so following firstChild counts the levels and stops at the
    // text node.
    while (node->nodeType == XmlKindElement) {
        levels++;
        node = node->firstChild;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_STREQ(node->value, "x");
    // Printing and freeing meet the same million levels, so they too must not use call stack for
    // each one.
    EXPECT_EQ(XmlToString(root), text);
    XmlFree(root);
}

TEST(XmlParser, MillionUnclosedTagsBecomeSiblings) {
    const size_t depth = 1000000;
    std::string text = "<r>";
    std::string expected = "<r>";
    // The </r> finds a million b elements still open. Each becomes empty and hands what it had
    // gathered to its parent, so <r><b><b></r> prints as <r><b/><b/></r>, flat and not nested.
    for (size_t i = 0; i < depth; i++) {
        text += "<b>";
        expected += "<b/>";
    }
    text += "</r>";
    expected += "</r>";
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(XmlToString(root), expected);
    XmlFree(root);
}

} // namespace

/* A cursor used up by a text run is the end of the text: no attribute follows, nothing is read. */
TEST(XmlParserCursor, NoAttributeAfterTheTextIsUsedUp) {
    XmlParser *parser = XmlParserCreate();
    XmlParserInit(parser, "plain text");
    XmlFree(XmlParserGetText(parser));
    // The rest of the test depends on a null cursor, so it stops here if the text run left
    // anything else.
    ASSERT_EQ(parser->nextStr, nullptr);
    XmlNode *element = XmlElementCreate("e");
    EXPECT_EQ(XmlParserGetAttribute(parser, element), nullptr);
    EXPECT_EQ(XmlParserGetAttribute(parser, nullptr), nullptr);
    // The failed read must not leave an empty attribute list behind, since AttributeState below
    // tells no list from an empty one.
    EXPECT_EQ(element->attributes, nullptr);
    XmlFree(element);
    XmlParserFree(parser);
}

/* ==== Many attributes on one tag ============================================================= */

namespace {

/* One attribute list as the tests compare it: each attribute's name, value and ownership flags
 * in order, then where the list's cursor stands (an attribute's place, or -1 for none). */
std::string AttributeState(XmlNode *element) {
    // The attributes are children of a list node of its own. A single owned attribute a with value
    // 1 and no cursor reads "a=1++ cursor -1".
    XmlNode *list = element->attributes;
    if (list == nullptr) {
        return "no list";
    }
    std::string state;
    int place = 0;
    // Stays -1 when the list's nextNode is null, and also when it points at something that is not
    // one of the attributes.
    int cursor = -1;
    for (XmlNode *attribute = list->firstChild; attribute != nullptr;
         attribute = attribute->nextSibling, place++) {
        state += std::string(attribute->name) + "=" + attribute->value +
                 (attribute->nameToFree ? "+" : "-") + (attribute->valueToFree ? "+" : "-") + " ";
        if (list->nextNode == attribute) {
            cursor = place;
        }
        EXPECT_EQ(attribute->parent, list);
    }
    // The links are not part of the returned string, so they are checked here, for the parsed tree
    // and for the reference alike.
    EXPECT_EQ(list->parent, element);
    EXPECT_EQ(list->lastChild != nullptr ? list->lastChild->nextSibling : nullptr, nullptr);
    return state + "cursor " + std::to_string(cursor);
}

struct AttributeSet {
    std::string name;
    std::string value;
};

/* The sets of a tag of `count` attributes whose names cycle through `distinct` names, each
 * value telling which set it came from; `last` (when not empty) is set once more at the end. */
std::vector<AttributeSet> CyclingSets(size_t count, size_t distinct, const std::string &last) {
    std::vector<AttributeSet> sets;
    for (size_t i = 0; i < count; i++) {
        AttributeSet set{"n", "v"};
        // Seven shares no factor with the counts of names used here, so the first `distinct` sets
        // have different names in scattered order: for 5 they are n0, n2, n4, n1, n3. After that
        // the same order repeats. `distinct` must not be 0.
        set.name += std::to_string((i * 7) % distinct);
        set.value += std::to_string(i);
        sets.push_back(set);
    }
    if (!last.empty()) {
        sets.push_back({last, "last"});
    }
    return sets;
}

/* Checks the element read from `text` against the sets made with XmlSetAttribute one after the
 * other: same attributes, order, values, flags and cursors. */
void ExpectTagAsSets(const std::string &text, const std::vector<AttributeSet> &sets) {
    // The reference element is built through the public call, one set at a time, so whatever
    // shortcut the parser takes for many attributes has to end in the same state.
    XmlNode *expected = XmlElementCreate("e");
    for (const AttributeSet &set : sets) {
        XmlSetAttribute(expected, set.name.c_str(), set.value.c_str());
    }
    XmlNode *root = XmlFromString(text.c_str());
    // This leaves only the helper, not the calling test, which goes on with its next case.
    ASSERT_NE(root, nullptr) << text;
    EXPECT_EQ(AttributeState(root), AttributeState(expected)) << sets.size() << " sets";
    EXPECT_EQ(root->nextNode, expected->nextNode);
    // Copied before the second call, so the comparison holds whatever XmlToString does with the
    // string it returned first.
    const std::string printed = XmlToString(root);
    EXPECT_EQ(printed, XmlToString(expected));
    XmlFree(root);
    XmlFree(expected);
}

/* The sets written as one start tag of quoted values, `between` inserted halfway. */
void ExpectParsedAsSet(const std::vector<AttributeSet> &sets, const std::string &between = "") {
    std::string text = "<e";
    for (size_t i = 0; i < sets.size(); i++) {
        text += " " + sets[i].name + "=\"" + sets[i].value + "\"";
        // The insertion follows the set at index size/2. With 61 sets it comes after index 30,
        // leaving 31 sets before it and 30 behind.
        if (i == sets.size() / 2) {
            text += between;
        }
    }
    text += "></e>";
    ExpectTagAsSets(text, sets);
}

TEST(XmlParserAttributes, RepeatedNamesAmongManyEndAsWithOneSetAfterAnother) {
    struct Case {
        size_t count;
        size_t distinct;
        const char *last; /* "" for none */
    };
    // The sizes run from a handful of attributes to thousands. A last name of n0 repeats the first
    // attribute, "new" matches none and is appended, and {300, 1} sets one single name over and
    // over.
    const Case cases[] = {
        {3, 3, ""},      {3, 2, "n0"},       {8, 5, "n1"},          {9, 9, "n0"},
        {9, 9, "n8"},    {10, 3, ""},        {20, 20, "n0"},        {20, 20, "n19"},
        {20, 20, "new"}, {40, 13, "n12"},    {300, 300, "n150"},    {300, 1, "n0"},
        {1000, 999, ""}, {5000, 4000, "n0"}, {5000, 5000, "n4999"},
    };
    for (const Case &c : cases) {
        ExpectParsedAsSet(CyclingSets(c.count, c.distinct, c.last));
    }
    /* A new name right after a repeat: the cursor that the repeat moved goes back to none. */
    std::vector<AttributeSet> sets = CyclingSets(30, 30, "n2");
    sets.push_back({"fresh", "1"});
    ExpectParsedAsSet(sets);
}

TEST(XmlParserAttributes, FirstPlaceAndLastValueWinForANameRepeatedFarApart) {
    std::vector<AttributeSet> sets = CyclingSets(100, 100, "");
    sets.push_back({"n0", "second"});
    sets.push_back({"n50", "x"});
    sets.push_back({"n0", "third"});
    std::string text = "<e";
    for (const AttributeSet &set : sets) {
        text += " " + set.name + "=" + set.value;
    }
    text += "/>";
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    XmlNode *list = root->attributes;
    EXPECT_STREQ(list->firstChild->name, "n0");
    EXPECT_STREQ(list->firstChild->value, "third");
    // Replacing an attribute leaves the list's cursor on the one after it. The last set was n0 in
    // first place, so the cursor stands on the second.
    EXPECT_EQ(list->nextNode, list->firstChild->nextSibling);
    EXPECT_STREQ(list->lastChild->name, "n93"); /* set 99: (99 * 7) % 100 */
    EXPECT_STREQ(XmlGetAttribute(root, "n50"), "x");
    // 103 sets were written, but the three repeats replace values and add no entries.
    EXPECT_EQ(XmlLenght(list), 100);
    XmlFree(root);
    ExpectParsedAsSet(sets);
}

/* A '/' that is not followed by '>' interrupts the attributes; those after it still replace
 * the ones before it. */
TEST(XmlParserAttributes, RepeatsAcrossAStraySlashStillReplace) {
    // Without the recorder the report about the slash would end the program through the default
    // action.
    ExceptRecorder recorder;
    // The x is skipped together with the slash and does not become an attribute, or the comparison
    // with the sets would fail. Names come round every 25 sets, so many behind the slash repeat
    // ones in front of it.
    ExpectParsedAsSet(CyclingSets(60, 25, "n3"), " /x");
    ASSERT_EQ(recorder.reports().size(), 1u);
    EXPECT_EQ(recorder.reports()[0].messBegin, "syntax error after / in ");
}

/* Attributes without a value and unquoted ones go through the same setting. */
TEST(XmlParserAttributes, ValuelessAndUnquotedRepeatsAmongMany) {
    std::string text = "<e";
    std::vector<AttributeSet> sets;
    for (int i = 0; i < 30; i++) {
        sets.push_back({"a", ""});
        sets.back().name += std::to_string(i);
        text += " " + sets.back().name;
    }
    // a4 gains a value, while a29 is set to empty again and then to z, so both ways of writing an
    // attribute act as replacements here. The list still has 30 entries.
    text += " a4=q a29 a29=z></e>";
    sets.push_back({"a4", "q"});
    sets.push_back({"a29", ""});
    sets.push_back({"a29", "z"});
    ExpectTagAsSets(text, sets);
}

/* ==== Records and scratch buffers ========================================================== */

/* Runs a test with an empty free list and purify mode off, and puts both back afterwards. */
class XmlParserRecords : public testing::Test {
  protected:
    // The free list member is built before this runs and destroyed after TearDown, so the saved
    // modes are already back when the list is restored.
    void SetUp() override {
        savedPurify_ = XmlPurifyMode;
        savedTest_ = SeltoTest;
        XmlPurifyMode = 0;
        SeltoTest = 1;
    }
    void TearDown() override {
        XmlPurifyMode = savedPurify_;
        SeltoTest = savedTest_;
    }

  private:
    FreeListAside<XmlNode> freeListAside_{XmlNodesFreeList};
    int savedPurify_ = 0;
    int savedTest_ = 1;
};

/* An end tag that closes its element costs what making and releasing its end element would:
 * from an empty free list, one fresh record that then waits on the list and serves every later
 * end tag. */
TEST_F(XmlParserRecords, ClosingEndTagsLeaveTheCountersAsTheirEndElementsWould) {
    const int nodesBefore = XmlNumberOfNodes;
    XmlNode *root = XmlFromString("<a><b>x</b><c/></a>");
    ASSERT_NE(root, nullptr);
    /* a, b, the text and c, plus the one record of the end elements. */
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore + 5);
    // The end tags of b and a used the same record one after the other; c closes itself and needs
    // none.
    EXPECT_EQ(XmlNodesFreeListLenght(), 1);
    EXPECT_EQ(root->nodeType, XmlKindElement);
    EXPECT_EQ(root->firstChild->nodeType, XmlKindElement);
    EXPECT_STREQ(XmlImplicitParser->bufName->buf, "a");
    XmlFree(root);
    // The four nodes of the tree join the end element's record.
    EXPECT_EQ(XmlNodesFreeListLenght(), 5);
}

/* With records waiting, the end element takes the head and gives it back at once. */
TEST_F(XmlParserRecords, EndTagsKeepTheFreeListOrder) {
    XmlNode *first = XmlNodeCreate(XmlKindText);
    XmlNode *second = XmlNodeCreate(XmlKindText);
    XmlNodeBasicFree(second);
    XmlNodeBasicFree(first); /* the list: first, second */
    const int nodesBefore = XmlNumberOfNodes;
    XmlNode *root = XmlFromString("<a></a>");
    // The list gives out its head: the start tag takes first, then the end tag takes second and
    // puts it back, so no record is made.
    EXPECT_EQ(root, first);
    EXPECT_EQ(XmlNodesFreeList, second);
    EXPECT_EQ(XmlNodesFreeListLenght(), 1);
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore);
    XmlFree(root);
    // Taking records again shows the order: root went back in front of second, as before the
    // parse.
    EXPECT_EQ(XmlNodeCreate(XmlKindText), first);
    EXPECT_EQ(XmlNodeCreate(XmlKindText), second);
    XmlNodeBasicFree(second);
    XmlNodeBasicFree(first);
}

/* In purify mode every end element is a record of its own, given back to the heap. */
TEST_F(XmlParserRecords, PurifyModeGivesEachEndElementBack) {
    XmlPurifyMode = 1;
    const int nodesBefore = XmlNumberOfNodes;
    const int freedBefore = XmlNumberOfFreeNodes;
    XmlNode *root = XmlFromString("<a><b/><c></c></a>");
    ASSERT_NE(root, nullptr);
    // The five records are a, b, c and the end elements of c and a. b closes itself and has no end
    // element.
    EXPECT_EQ(XmlNumberOfNodes, nodesBefore + 5);
    EXPECT_EQ(XmlNumberOfFreeNodes, freedBefore + 2);
    EXPECT_EQ(XmlNodesFreeListLenght(), 0);
    XmlFree(root);
    // The three nodes of the tree add to the two end elements already given back.
    EXPECT_EQ(XmlNumberOfFreeNodes, freedBefore + 5);
}

/* The name scratch holds the last name read and grows by its steps for a long one; the text
 * scratch holds the last text run. */
TEST_F(XmlParserRecords, ScratchBuffersEndAsTheNamesAndTextsLeaveThem) {
    XmlNode *root = XmlFromString("<abcdefghijklmnopqrstuvwxy>hello</abcdefghijklmnopqrstuvwxy>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(XmlImplicitParser->bufName->buf, "abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(XmlImplicitParser->bufName->length, 25);
    // The name has 25 letters. A size that is a multiple of 10 and above 25 is at least 30, which
    // also leaves room for the terminator.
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
TEST_F(XmlParserRecords, ShortTagsAndSmallCountsAreShared) {
    // One byte over the longest tag that is shared.
    const std::string longTag(32, 't');
    XmlNode *first = XmlFromString("<occ>7</occ>");
    // The joined text is a temporary that dies with this statement, so nothing in the tree may
    // point into it.
    XmlNode *second = XmlFromString(
        ("<occ><" + longTag + ">42</" + longTag + "><n>07</n><n>100</n></occ>").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->nameToFree, 0u);
    // The pointers are compared, not the characters: two separate parses give the very same
    // string.
    EXPECT_EQ(first->name, second->name); // one copy of "occ"
    EXPECT_STREQ(first->firstChild->value, "7");
    EXPECT_EQ(first->firstChild->valueToFree, 0u);
    XmlNode *owned = second->firstChild;
    EXPECT_EQ(owned->nameToFree, 1u);
    EXPECT_STREQ(owned->firstChild->value, "42");
    EXPECT_EQ(owned->firstChild->valueToFree, 0u);
    // Visits the two n elements. "07" has a leading zero and "100" a third digit, so neither is
    // one of the shared counts.
    for (XmlNode *number = owned->nextSibling; number != nullptr; number = number->nextSibling) {
        EXPECT_EQ(number->firstChild->valueToFree, 1u) << number->firstChild->value;
    }
    XmlFree(first);
    XmlFree(second);
}

/* An end tag that does not close its element, or is not followed by '>', still goes the long
 * way: remembered, reported, closing an outer element. */
TEST_F(XmlParserRecords, OtherEndTagsAreStillEndElements) {
    // The </a> arrives while br is open. It is kept in lastTag, br ends as an empty element with x
    // moved up beside it, and a then takes the kept tag as its own, which leaves lastTag null.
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
