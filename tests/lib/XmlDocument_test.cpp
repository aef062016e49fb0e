/*
 * Tests of documents and fragments, the document readers and file loading.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BufferParser.h"
#include "ExceptRecorder.h"
#include "TestSupport.h"
#include "XmlNode.h"

namespace {

std::string Printed(XmlNode *node) {
    return PrintedOnStream([node](FILE *stream) { XmlFilePrint(node, stream); });
}

/* A temporary file holding `text`, removed with the object. */
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &text) {
        // mkstemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/XmlDocumentTestXXXXXX";
        const int fd = mkstemp(name);
        // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be
        // used in a constructor.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        path = name;
    }
    // The file is removed by its path, so a test must keep the object alive until its last open of
    // that path.
    ~TempFile() { unlink(path.c_str()); }
};

// Builds a node like those the reader gives before parsing: a text node whose value is raw markup,
// marked by unparsed. The flag alone tells it from ordinary text with the same characters.
XmlNode *UnparsedUnit(const char *text) {
    XmlNode *unit = XmlTextCreate(text);
    unit->unparsed = 1;
    return unit;
}

TEST(XmlDocument, CreateOwnsACopyOfTheName) {
    char name[] = "memo";
    XmlNode *document = XmlDocumentCreate(name);
    name[0] = 'x';
    EXPECT_EQ(document->nodeType, XmlKindDocument);
    EXPECT_STREQ(document->name, "memo");
    // The document releases its name, while the fragment below shares a fixed one and so has
    // nameToFree at 0.
    EXPECT_EQ(document->nameToFree, 1u);
    EXPECT_EQ(document->firstChild, nullptr);
    XmlFree(document);

    XmlNode *fragment = XmlDocumentFragmentCreate();
    EXPECT_EQ(fragment->nodeType, XmlKindDocumentFragment);
    EXPECT_STREQ(fragment->name, "#documentFragment");
    EXPECT_EQ(fragment->nameToFree, 0u);
    XmlFree(fragment);
}

TEST(XmlDocument, CreateFromElementChoosesDocumentOrFragment) {
    struct Case {
        const char *unparsedText; /* null: a parsed node */
        int kind;
        const char *name;
    };
    // Raw text counts as an element only when a letter directly follows the "<"; "< a/>", "<!",
    // "<?" and a lone "<" all give fragments. The name stays "#document" because the element's own
    // name is not known before parsing.
    const Case cases[] = {
        {"<a x=\"1\"/>", XmlKindDocument, "#document"},
        {"<Z>t</Z>", XmlKindDocument, "#document"},
        {"< a/>", XmlKindDocumentFragment, "#documentFragment"},
        {"<!-- c -->", XmlKindDocumentFragment, "#documentFragment"},
        {"<?pi?>", XmlKindDocumentFragment, "#documentFragment"},
        {"text", XmlKindDocumentFragment, "#documentFragment"},
        {"<", XmlKindDocumentFragment, "#documentFragment"},
    };
    for (const Case &c : cases) {
        XmlNode *unit = UnparsedUnit(c.unparsedText);
        XmlNode *wrapper = XmlDocumentCreateFromElement(unit);
        EXPECT_EQ(wrapper->nodeType, c.kind) << c.unparsedText;
        EXPECT_STREQ(wrapper->name, c.name) << c.unparsedText;
        EXPECT_EQ(wrapper->unparsed, 1u);
        // The unit itself is linked in and not copied, so releasing the wrapper releases it too; a
        // caller must not free it again.
        EXPECT_EQ(wrapper->firstChild, unit);
        EXPECT_EQ(wrapper->lastChild, unit);
        XmlFree(wrapper);
    }

    XmlNode *note = XmlElementCreate("note");
    XmlNode *document = XmlDocumentCreateFromElement(note);
    EXPECT_EQ(document->nodeType, XmlKindDocument);
    // An element that is already parsed lends its name to the document at once.
    EXPECT_STREQ(document->name, "note");
    EXPECT_EQ(document->unparsed, 0u);
    EXPECT_EQ(document->firstChild, note);
    XmlFree(document);

    // The same characters as an element, but unparsed is 0, so this is plain text and gives a
    // fragment.
    XmlNode *fragment = XmlDocumentCreateFromElement(XmlTextCreate("<a/>"));
    EXPECT_EQ(fragment->nodeType, XmlKindDocumentFragment);
    EXPECT_EQ(fragment->unparsed, 0u);
    XmlFree(fragment);
}

TEST(XmlDocument, ParseReplacesRawTextInPlace) {
    XmlNode *document = XmlDocumentCreateFromElement(UnparsedUnit("<a>1</a>"));
    EXPECT_EQ(XmlDocumentParse(document), document);
    // Parsing replaces the raw text node with the element and only then renames the document, from
    // "#document" to "a". Pointers to the old child must not be used afterwards.
    EXPECT_STREQ(document->name, "a");
    EXPECT_EQ(document->unparsed, 0u);
    ASSERT_NE(document->firstChild, nullptr);
    EXPECT_EQ(document->firstChild, document->lastChild);
    EXPECT_EQ(document->firstChild->nodeType, XmlKindElement);
    EXPECT_EQ(Printed(document), "<a>1</a>");
    EXPECT_STREQ(XmlToString(document), "<a>1</a>");
    XmlFree(document);

    XmlNode *fragment = XmlDocumentFragmentCreate();
    // Set by hand because the fragment is put together by hand; XmlDocumentCreateFromElement takes
    // the flag over from its unit.
    fragment->unparsed = 1;
    XmlAppendChild(fragment, UnparsedUnit("<a/>"));
    XmlAppendChild(fragment, UnparsedUnit(" "));
    XmlAppendChild(fragment, UnparsedUnit("<!--c-->"));
    XmlDocumentParse(fragment);
    EXPECT_EQ(fragment->unparsed, 0u);
    // Each raw unit gives one node in the same position, and the single space is kept as a text
    // node.
    EXPECT_EQ(XmlLength(fragment), 3);
    EXPECT_EQ(Printed(fragment), "<a/> <!--c-->");
    XmlFree(fragment);
}

TEST(XmlDocument, ParseDropsUnitsThatGiveNoNode) {
    // Keeps the syntax reports from ending the program. It covers both halves of the test, so the
    // count at the end is their sum.
    ExceptRecorder recorder;
    XmlNode *fragment = XmlDocumentFragmentCreate();
    fragment->unparsed = 1;
    XmlAppendChild(fragment, UnparsedUnit("<a/>"));
    // An end tag alone gives no node, so its unit has to be unlinked from between its neighbours
    // without losing the one that follows.
    XmlAppendChild(fragment, UnparsedUnit("</x>"));
    XmlAppendChild(fragment, UnparsedUnit("<b/>"));
    XmlDocumentParse(fragment);
    EXPECT_EQ(Printed(fragment), "<a/><b/>");
    XmlFree(fragment);

    XmlNode *document = XmlDocumentCreateFromElement(UnparsedUnit("<a>"));
    XmlDocumentParse(document);
    // The only unit gave nothing, so the document ends up empty; it keeps its provisional name,
    // yet it counts as parsed.
    EXPECT_EQ(document->firstChild, nullptr);
    EXPECT_STREQ(document->name, "#document");
    EXPECT_EQ(document->unparsed, 0u);
    XmlFree(document);
    EXPECT_EQ(recorder.reports().size(), 3u); /* the end tag alone; the unclosed element */
}

TEST(XmlDocument, ParseOfOtherKindsIsNotImplemented) {
    {
        // The inner block ends the recorder's life before the EXPECT_EXIT below, which needs the
        // report to end the program.
        ExceptRecorder recorder;
        XmlNode *element = XmlElementCreate("a");
        // An element is reported and handed back unchanged, so the caller still owns it.
        EXPECT_EQ(XmlDocumentParse(element), element);
        EXPECT_STREQ(element->name, "a");
        ASSERT_EQ(recorder.reports().size(), 1u);
        const ExceptReport &report = recorder.reports()[0];
        EXPECT_EQ(report.module, "XmlDocument");
        EXPECT_EQ(report.code, "NY");
        EXPECT_EQ(report.messBegin, "Not Yet Implemented");
        EXPECT_EQ(report.level, 2);
        XmlFree(element);
    }
    EXPECT_EXIT(XmlDocumentParse(XmlElementCreate("a")), ::testing::ExitedWithCode(1),
                "XmlDocument: NY : Not Yet Implemented");
}

TEST(XmlDocument, PrintsItsChildrenOneAfterTheOther) {
    XmlNode *document = XmlDocumentCreate("a");
    XmlAppendChild(document, XmlCommentCreate("c"));
    // An element created without children prints as a start and an end tag, unlike a parsed
    // "<a/>", which prints in its short form.
    XmlAppendChild(document, XmlElementCreate("a"));
    EXPECT_EQ(Printed(document), "<!--c--><a></a>");
    XmlNode *fragment = XmlDocumentFragmentCreate();
    XmlAppendChild(fragment, XmlTextCreate("x"));
    XmlAppendChild(fragment, XmlTextCreate("y"));
    EXPECT_EQ(Printed(fragment), "xy");
    XmlFree(document);
    XmlFree(fragment);
}

/* ==== Document readers ====================================================================== */

struct ReaderFixture : ::testing::Test {
    // The test framework builds a new fixture for each test, so no test sees a stream or a pending
    // line end left by another.
    XmlNode *reader = XmlDocumentReaderCreate();
    std::string text; /* behind the memory stream */
    void TearDown() override { XmlDocumentReaderFree(reader); }
    void Feed(const std::string &input) {
        // The input is copied into the member because the stream reads from that memory, and the
        // argument may be gone once Feed returns.
        text = input;
        FILE *stream = ReadStreamOver(text);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(XmlDocumentReaderSetFile(reader, stream), reader);
    }
    // The container keeps its stream reader in value, typed as char *, so it has to be cast back
    // to look at the file and the output.
    BufferParser *StreamReader() { return static_cast<BufferParser *>((void *)reader->value); }
    /* Each document printed as kind:text, "\n" for a line end, until the first null. */
    std::vector<std::string> Documents(bool parsed) {
        std::vector<std::string> documents;
        for (;;) {
            XmlNode *document = parsed ? XmlDocumentCreateFromReader(reader)
                                       : XmlDocumentUnparsedCreateFromReader(reader);
            // Null also stands for an empty field or line, so this may stop before the end of the
            // input; some tests call it again to read on.
            if (document == nullptr) {
                return documents;
            }
            // A bare text node is a line end; fields come wrapped in a document or a fragment.
            if (document->nodeType == XmlKindText) {
                documents.emplace_back(document->value);
            } else {
                std::string shown = document->nodeType == XmlKindDocument ? "D:" : "F:";
                // XmlNextNode walks with the cursor kept in nextNode, so the cursor must be set to
                // the first child before the loop.
                document->nextNode = document->firstChild;
                while (XmlNode *child = XmlNextNode(document)) {
                    shown.append("[").append(Printed(child)).append("]");
                }
                documents.push_back(shown);
            }
            XmlFree(document);
        }
    }
};

using XmlDocumentReader = ReaderFixture;

TEST_F(XmlDocumentReader, IsAContainerOwningAStreamReader) {
    EXPECT_EQ(reader->nodeType, XmlKindContainer);
    EXPECT_EQ(reader->subType, XmlContainerKindDocumentReader);
    EXPECT_STREQ(reader->name, "#documentReader");
    EXPECT_EQ(reader->valueToFree, 1u);
    ASSERT_NE(StreamReader(), nullptr);
    EXPECT_EQ(StreamReader()->file, nullptr);
    // Reading before any stream is set gives null and not a failure.
    EXPECT_EQ(XmlDocumentUnparsedCreateFromReader(reader), nullptr);
}

TEST_F(XmlDocumentReader, ReadsLinesAndFields) {
    struct Case {
        const char *input;
        std::vector<std::string> documents;
    };
    // A tab or a line end closes a document, and the line end then comes as a document of its own:
    // "a\tb\nc" gives a, b, "\n", c. "\r\n" counts as one "\n". Inside an element both characters
    // are content, as in "<a>x\ty\nz</a>". In the last two inputs the leading separator gives
    // null, so the list is empty although x is still unread.
    const Case cases[] = {
        {"a\tb\nc", {"F:[a]", "F:[b]", "\n", "F:[c]"}},
        {"<a/><b/>\n", {"F:[<a/>][<b/>]", "\n"}},
        {"<r><n>K</n></r>\r\n", {"D:[<r><n>K</n></r>]", "\n"}},
        {"<?xml version='1.0'?><r/>", {"F:[<?xml version='1.0'?>][<r/>]"}},
        {" <r/>", {"F:[ ][<r/>]"}},
        {"k\t<a>x\ty\nz</a>\n", {"F:[k]", "D:[<a>x\ty\nz</a>]", "\n"}},
        {"", {}},
        {"\tx", {}},
        {"\nx", {}},
    };
    for (const Case &c : cases) {
        // Setting a new stream also drops what the previous input left unread, such as the x after
        // a leading tab.
        Feed(c.input);
        EXPECT_EQ(Documents(true), c.documents) << "input: " << c.input;
    }
}

TEST_F(XmlDocumentReader, UnparsedDocumentsHoldTheRawUnits) {
    Feed("<a x=\"1\">t</a>\tp q<b/>\n");
    XmlNode *document = XmlDocumentUnparsedCreateFromReader(reader);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->nodeType, XmlKindDocument);
    EXPECT_STREQ(document->name, "#document");
    EXPECT_EQ(document->unparsed, 1u);
    EXPECT_EQ(document->firstChild->nodeType, XmlKindText);
    EXPECT_EQ(document->firstChild->unparsed, 1u);
    EXPECT_STREQ(document->firstChild->value, "<a x=\"1\">t</a>");
    XmlFree(document);

    XmlNode *fragment = XmlDocumentUnparsedCreateFromReader(reader);
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(fragment->nodeType, XmlKindDocumentFragment);
    EXPECT_EQ(fragment->unparsed, 1u);
    EXPECT_EQ(XmlLength(fragment), 2);
    // A field may hold several units: the text up to the "<" is one and the element is the next,
    // and the blank inside "p q" does not split it.
    EXPECT_STREQ(fragment->firstChild->value, "p q");
    EXPECT_STREQ(fragment->lastChild->value, "<b/>");
    EXPECT_EQ(fragment->lastChild->unparsed, 1u);
    XmlFree(fragment);
    // The line end that closed the fragment has been read but not yet handed out; nodeSpecific at
    // 1 remembers it for the next call.
    EXPECT_EQ(reader->nodeSpecific, 1u);

    XmlNode *lineEnd = XmlDocumentUnparsedCreateFromReader(reader);
    ASSERT_NE(lineEnd, nullptr);
    EXPECT_EQ(lineEnd->nodeType, XmlKindText);
    EXPECT_STREQ(lineEnd->value, "\n");
    EXPECT_EQ(reader->nodeSpecific, 0u);
    XmlFree(lineEnd);

    EXPECT_EQ(XmlDocumentUnparsedCreateFromReader(reader), nullptr);
    EXPECT_EQ(StreamReader()->file, nullptr); /* end of input closed the stream */
    // Reading past the end is harmless: the stream is closed already and the answer is null again.
    EXPECT_EQ(XmlDocumentUnparsedCreateFromReader(reader), nullptr);
}

TEST_F(XmlDocumentReader, LeadingSeparatorsGiveNullAtOnce) {
    // Read call by call, this gives null for the tab, then x, "\n", null for the empty line, "\n",
    // y, and null at the end. Two of the three nulls are not the end.
    Feed("\tx\n\ny");
    EXPECT_EQ(XmlDocumentCreateFromReader(reader), nullptr); /* the leading tab */
    EXPECT_EQ(Documents(true), (std::vector<std::string>{"F:[x]", "\n"}));
    /* The empty line: null, then its pending line end. */
    EXPECT_EQ(Documents(true), (std::vector<std::string>{"\n", "F:[y]"}));
}

TEST_F(XmlDocumentReader, OpenAndSetFileClearThePendingLineEnd) {
    Feed("a\n");
    // Only the field is taken, so its line end is still pending when the next input is set.
    XmlFree(XmlDocumentCreateFromReader(reader));
    EXPECT_EQ(reader->nodeSpecific, 1u);
    // If the pending line end were kept, the new input would seem to start with a "\n" that
    // belongs to the old one.
    Feed("b");
    EXPECT_EQ(reader->nodeSpecific, 0u);
    EXPECT_EQ(Documents(true), (std::vector<std::string>{"F:[b]"}));

    TempFile file("<r/>\n");
    reader->nodeSpecific = 1;
    EXPECT_EQ(XmlDocumentReaderOpen(reader, file.path.c_str()), reader);
    EXPECT_EQ(reader->nodeSpecific, 0u);
    EXPECT_EQ(Documents(true), (std::vector<std::string>{"D:[<r/>]", "\n"}));
    // A failed open returns null and leaves no stream behind, so the close below runs on a reader
    // that has nothing open.
    EXPECT_EQ(XmlDocumentReaderOpen(reader, "/nonexistent/file.xml"), nullptr);
    EXPECT_EQ(StreamReader()->file, nullptr);
    XmlDocumentReaderClose(reader);
}

TEST_F(XmlDocumentReader, EndUnitBuildsFromWhatWasGathered) {
    // Nothing gathered gives null, a single unit is wrapped as XmlDocumentCreateFromElement would
    // do it, and a fragment already under way comes back as it is.
    EXPECT_EQ(XmlDocumentCreateFromReaderEndUnit(reader, nullptr, nullptr), nullptr);
    XmlNode *document = XmlDocumentCreateFromReaderEndUnit(reader, nullptr, UnparsedUnit("<a/>"));
    EXPECT_EQ(document->nodeType, XmlKindDocument);
    XmlFree(document);
    XmlNode *fragment = XmlDocumentFragmentCreate();
    EXPECT_EQ(XmlDocumentCreateFromReaderEndUnit(reader, fragment, nullptr), fragment);
    XmlFree(fragment);
}

/* A null document is the end only when the reader says so: after an empty field or line it is
 * not. */
TEST_F(XmlDocumentReader, AtEndOnlyOnceNothingIsLeft) {
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 1); /* no stream yet */
    Feed("\ta\n\n");
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 0);
    EXPECT_EQ(XmlDocumentCreateFromReader(reader), nullptr); /* the leading tab */
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 0);
    XmlFree(XmlDocumentCreateFromReader(reader)); /* "a", its line end waiting */
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 0);
    XmlFree(XmlDocumentCreateFromReader(reader));            /* the line end */
    EXPECT_EQ(XmlDocumentCreateFromReader(reader), nullptr); /* the empty line */
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 0);
    XmlFree(XmlDocumentCreateFromReader(reader)); /* its line end */
    EXPECT_EQ(XmlDocumentCreateFromReader(reader), nullptr);
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 1);

    Feed("<r/>\n"); /* the stream stays open until a read finds nothing more */
    // The reader does not look ahead: after "<r/>", and even after its line end, it still says
    // that it is not at the end. Only the next read finds nothing, closes the stream and turns the
    // answer to 1. A reading loop should therefore ask after a null, not before each read.
    XmlFree(XmlDocumentCreateFromReader(reader));
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 0);
    XmlFree(XmlDocumentCreateFromReader(reader)); /* the line end */
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 0);
    EXPECT_EQ(XmlDocumentCreateFromReader(reader), nullptr);
    EXPECT_EQ(StreamReader()->file, nullptr);
    EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 1);
}

TEST_F(XmlDocumentReader, NextElementSkipsWhatComesBeforeTheFirstElement) {
    struct Case {
        const char *input;
        const char *printed; /* null: no element */
    };
    // Declarations, comments, plain text, empty fields and blank lines are passed over, whether
    // they stand in a document of their own or before the element in the same one, as in "text
    // <r/> more".
    const Case cases[] = {
        {"<kavri><name>K</name></kavri>\n", "<kavri><name>K</name></kavri>"},
        {"<?xml version=\"1.0\"?>\n<!-- c -->\n\n<r>x</r>\n<s/>", "<r>x</r>"},
        {"<!DOCTYPE r>\t<r/>", "<r/>"},
        {"\t\n  \n<r/><s/>", "<r/>"},
        {"text <r/> more", "<r/>"},
        {"<?xml version=\"1.0\"?>\n<!-- only -->\n", nullptr},
        {"\n\t\n", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        Feed(c.input);
        XmlNode *element = XmlDocumentReaderNextElement(reader);
        if (c.printed == nullptr) {
            EXPECT_EQ(element, nullptr) << c.input;
            // Unlike the calls that read one document, a null here does mean the end of the input.
            EXPECT_EQ(XmlDocumentReaderAtEnd(reader), 1) << c.input;
            continue;
        }
        ASSERT_NE(element, nullptr) << c.input;
        // The element is cut loose from the document it was read in, so the caller owns it alone
        // and releases it with XmlFree.
        EXPECT_EQ(element->parent, nullptr) << c.input;
        EXPECT_EQ(element->nextSibling, nullptr) << c.input;
        EXPECT_EQ(Printed(element), c.printed) << c.input;
        XmlFree(element);
    }
    Feed("<a/>\n<b/>\n");
    XmlNode *first = XmlDocumentReaderNextElement(reader);
    // The line end still pending after "<a/>" is skipped like any other leading piece.
    XmlNode *second = XmlDocumentReaderNextElement(reader);
    EXPECT_EQ(Printed(first), "<a/>");
    EXPECT_EQ(Printed(second), "<b/>");
    EXPECT_EQ(XmlDocumentReaderNextElement(reader), nullptr);
    XmlFree(first);
    XmlFree(second);
}

/* ==== File loading ========================================================================== */

/* A long unit becomes its node's own text; the stream reader keeps its capacity and reads on. */
TEST(XmlDocumentReaderLongUnit, ChangesHandsAndTheReaderReadsOn) {
    std::string unit = "<r>";
    while (unit.size() < 300000) {
        // Each value is the length reached so far, starting with <v>3</v> after the three
        // characters of "<r>" and then <v>11</v>, so a lost or repeated stretch would show in the
        // comparison.
        unit += "<v>" + std::to_string(unit.size()) + "</v>";
    }
    unit += "</r>";
    TempFile file(unit + "\n<s>x</s>\n");

    XmlNode *reader = XmlDocumentReaderCreate();
    ASSERT_EQ(XmlDocumentReaderOpen(reader, file.path.c_str()), reader);
    XmlNode *document = XmlDocumentUnparsedCreateFromReader(reader);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->nodeType, XmlKindDocument);
    EXPECT_EQ(document->unparsed, 1u);
    XmlNode *raw = document->firstChild;
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->nodeType, XmlKindText);
    EXPECT_STREQ(raw->name, "#text");
    EXPECT_EQ(raw->value, unit);
    // The node owns the long text, so releasing the document releases it, and the reader must no
    // longer use that memory.
    EXPECT_EQ(raw->valueToFree, 1u);
    EXPECT_EQ(raw->unparsed, 1u);
    const auto *streamReader = reinterpret_cast<const BufferParser *>(reader->value);
    // Of what was read, only the line end is left in the output buffer. Its capacity still exceeds
    // the unit's length, so the next long unit has room without growing from a small size.
    EXPECT_STREQ(streamReader->output->buf, "\n");
    EXPECT_GT(streamReader->output->size, static_cast<int32_t>(unit.size()));
    XmlFree(document);

    XmlNode *lineEnd = XmlDocumentCreateFromReader(reader);
    ASSERT_NE(lineEnd, nullptr);
    EXPECT_STREQ(lineEnd->value, "\n");
    XmlFree(lineEnd);
    // Reading on after the long unit shows that the reader's buffer is still usable once the text
    // has gone to the node.
    XmlNode *second = XmlDocumentCreateFromReader(reader);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(XmlToString(second), std::string("<s>x</s>"));
    XmlFree(second);
    XmlDocumentReaderFree(reader);

    // The same file through the one-call loader, which also parses the unit: the printed tree must
    // equal the 300000 or so characters written.
    XmlNode *root = XmlFromFile(file.path.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(XmlToString(root), unit);
    XmlFree(root);
}

TEST(XmlFromFile, ReturnsTheFirstNodeOfTheFirstDocument) {
    struct Case {
        const char *content;
        const char *printed; /* null: no node */
    };
    // Nothing is skipped here, unlike XmlDocumentReaderNextElement: a leading line end or tab
    // makes the first document null and so the result too. A first document with several units
    // gives only its first, so "<?xml version='1.0'?><r/>" gives the declaration and " <r/>" gives
    // the space.
    const Case cases[] = {
        {"", nullptr},
        {"\n<r/>\n", nullptr},
        {"\t<r/>\n", nullptr},
        {"<r><name>K</name></r>\n", "<r><name>K</name></r>"},
        {"<r><name>K</name></r>\r\n", "<r><name>K</name></r>"},
        {"<r><name>K</name></r>", "<r><name>K</name></r>"},
        {"<r a=\"1\">x\ny</r>\nrest\n", "<r a=\"1\">x\ny</r>"},
        {"<?xml version='1.0'?><r/>\n", "<?xml version='1.0'?>"},
        {"<r/>\n<s/>\n", "<r/>"},
        {" <r/>", " "},
        {"hello\tworld\n", "hello"},
        {"<!-- c -->\n", "<!-- c -->"},
        {"<!DOCTYPE r SYSTEM \"r.dtd\">\n", "<!DOCTYPE r SYSTEM \"r.dtd\">"},
    };
    for (const Case &c : cases) {
        TempFile file(c.content);
        XmlNode *node = XmlFromFile(file.path.c_str());
        if (c.printed == nullptr) {
            EXPECT_EQ(node, nullptr) << "content: " << c.content;
            continue;
        }
        ASSERT_NE(node, nullptr) << "content: " << c.content;
        // The node is detached from the document that held it, and XmlFree on the node is all the
        // caller owes.
        EXPECT_EQ(node->parent, nullptr);
        EXPECT_EQ(node->nextSibling, nullptr);
        EXPECT_EQ(Printed(node), c.printed) << "content: " << c.content;
        XmlFree(node);
    }
}

TEST(XmlFromFile, MissingFileGivesNullAndLeavesNoOpenFile) {
    // dup returns the lowest free descriptor, so closing it at once leaves a mark to compare with:
    // a stream left open by either load below would push the later number up.
    const int before = dup(0);
    close(before);
    EXPECT_EQ(XmlFromFile("/nonexistent/dir/kavri.xml"), nullptr);
    TempFile file("<r/>\n");
    XmlFree(XmlFromFile(file.path.c_str()));
    /* The lowest free descriptor is the same: every stream opened has been closed. */
    const int after = dup(0);
    close(after);
    EXPECT_EQ(after, before);
}

TEST(XmlFromFile, SavedTreeReadsBackTheSame) {
    // The literal is split after \xab because a hex escape takes in all the hex digits that
    // follow, and the b would become part of it. Both the entity and the single bytes above 127
    // have to come back unchanged.
    const char *saved = "<kavri><name>K</name><mem><sentence><value>a &amp; \xab"
                        "b\xbb</value><occ>2</occ><replies><reply ur=\"7\"><value>hi</value>"
                        "<cooc>1</cooc></reply></replies></sentence></mem></kavri>";
    TempFile file(std::string(saved) + "\n");
    XmlNode *tree = XmlFromFile(file.path.c_str());
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(XmlToString(tree), saved);
    XmlFree(tree);
}

TEST(XmlFromFile, MalformedFileEndsTheProgram) {
    TempFile file("<r><a></b></r>\n");
    // No recorder is in place, so the syntax report ends the child process with code 1. exit does
    // not destroy local objects, so the child leaves the file for the parent to remove.
    EXPECT_EXIT(XmlFromFile(file.path.c_str()), ::testing::ExitedWithCode(1),
                "XmlParser: SY : looking for </ r ");
    // Here the element is never closed, so the reader runs out of input while gathering the unit,
    // and the report comes from BufferParser, before any parsing by XmlParser.
    TempFile unterminated("<r>\n");
    EXPECT_EXIT(XmlFromFile(unterminated.path.c_str()), ::testing::ExitedWithCode(1),
                "BufferParser: SY : premature EOF");
}

} // namespace
