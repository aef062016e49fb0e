/*
 * Tests of records, record readers, the record printers and the standard-input readers.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ExceptRecorder.h"
#include "TestSupport.h"
#include "XmlNode.h"

namespace {

// Adapts a printer taking a node and a FILE to PrintedOnStream, so one helper serves both
// XmlRecordFilePrint and XmlFilePrint.
std::string Printed(void (*print)(XmlNode *, FILE *), XmlNode *node) {
    return PrintedOnStream([print, node](FILE *stream) { print(node, stream); });
}

/* A record shown as its fields, each as kind letter and XML text: D for a document, F for a
 * fragment. */
std::vector<std::string> Fields(XmlNode *record) {
    // The record must not be null, because its children are read at once. A record without
    // children gives an empty vector, which is how the tests recognise a blank line.
    std::vector<std::string> fields;
    for (XmlNode *field = record->firstChild; field != nullptr; field = field->nextSibling) {
        // Every node that is not a document gets the letter F, so plain text such as k1 shows up
        // as F:k1.
        const char *kind = field->nodeType == XmlKindDocument ? "D:" : "F:";
        fields.push_back(kind + Printed(XmlFilePrint, field));
    }
    return fields;
}

// Gives each test its own reader and frees it afterwards. Feed may be called several times in one
// test, which is how the table tests run all their inputs through a single reader.
struct RecordReaderFixture : ::testing::Test {
    XmlNode *recordReader = XmlRecordReaderCreate();
    std::string text; /* behind the memory stream */
    void TearDown() override { XmlRecordReaderFree(recordReader); }
    void Feed(const std::string &input) {
        // The text goes into the member before the stream is opened over it, since records are
        // read after Feed has returned and its argument may be gone.
        text = input;
        FILE *stream = ReadStreamOver(text);
        // A failed ASSERT in a helper leaves the helper but not the calling test, so the test
        // would go on with a reader that was given no stream.
        ASSERT_NE(stream, nullptr);
        // Setting the stream returns the document reader, which is the first child of the record
        // reader, and not the record reader itself.
        EXPECT_EQ(XmlRecordReaderSetFile(recordReader, stream), recordReader->firstChild);
    }
    /* Every record up to the first null, through XmlRecordReaderGets. */
    std::vector<std::vector<std::string>> Records() {
        std::vector<std::vector<std::string>> records;
        // A blank line gives a record without fields, not a null pointer, so the loop goes on past
        // it and ends at the end of the input. Each record is turned into strings before the next
        // call, because the reader holds the current record itself.
        while (XmlNode *record = XmlRecordReaderGets(recordReader)) {
            records.push_back(Fields(record));
        }
        return records;
    }
};

using XmlRecordReader = RecordReaderFixture;

// An empty record prints as a bare newline, the same text a blank input line has. Its key and
// document strings are null rather than empty strings.
TEST(XmlRecord, CreateGivesAnEmptyRecord) {
    XmlNode *record = XmlRecordCreate();
    EXPECT_EQ(record->nodeType, XmlKindRecord);
    EXPECT_STREQ(record->name, "#record");
    // The name is not marked for release, so freeing the record leaves it alone.
    EXPECT_EQ(record->nameToFree, 0u);
    EXPECT_EQ(Printed(XmlRecordFilePrint, record), "\n");
    EXPECT_EQ(XmlRecordKeyString(record), nullptr);
    EXPECT_EQ(XmlRecordDocumentString(record), nullptr);
    XmlFree(record);

    // The two string functions also accept a node that is not a record and answer null for it.
    XmlNode *element = XmlElementCreate("a");
    EXPECT_EQ(XmlRecordKeyString(element), nullptr);
    EXPECT_EQ(XmlRecordDocumentString(element), nullptr);
    XmlFree(element);
}

// Fixes the order of the children: document reader first, record pointer last. The other tests
// depend on it when they use firstChild and lastChild.
TEST_F(XmlRecordReader, HoldsADocumentReaderAndARecordPointer) {
    EXPECT_STREQ(recordReader->name, "#recordReader");
    XmlNode *documentReader = recordReader->firstChild;
    ASSERT_NE(documentReader, nullptr);
    EXPECT_STREQ(documentReader->name, "#documentReader");
    XmlNode *pointer = documentReader->nextSibling;
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->nodeType, XmlKindContainer);
    EXPECT_EQ(pointer->subType, XmlContainerKindRecordPointer);
    EXPECT_STREQ(pointer->name, "#recordPointer");
    EXPECT_EQ(pointer->value, nullptr);
    EXPECT_EQ(pointer->nextSibling, nullptr);
    EXPECT_EQ(XmlRecordReaderGets(recordReader), nullptr); /* no stream yet */
}

// A tab separates fields and a newline ends the record. For the first line, k1 becomes a text
// fragment and the element a document, and the document string is the element's XML text.
TEST_F(XmlRecordReader, ReadsKeyedRecords) {
    Feed("k1\t<a>1</a>\nk2\t<b/>\n");
    XmlNode *first = XmlRecordReaderGets(recordReader);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Fields(first), (std::vector<std::string>{"F:k1", "D:<a>1</a>"}));
    EXPECT_STREQ(XmlRecordKeyString(first), "k1");
    EXPECT_STREQ(XmlRecordDocumentString(first), "<a>1</a>");
    // The record pointer keeps the current record in its value field, which has type char *, hence
    // the cast. The release mark of 1 shows that the record belongs to the reader, so a caller of
    // XmlRecordReaderGets must not free it.
    EXPECT_EQ(recordReader->lastChild->value, (char *)(void *)first);
    EXPECT_EQ(recordReader->lastChild->valueToFree, 1u);
    XmlNode *second = XmlRecordReaderGets(recordReader);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Fields(second), (std::vector<std::string>{"F:k2", "D:<b/>"}));
    EXPECT_STREQ(XmlRecordDocumentString(second), "<b/>");
    // At the end of the input the reader drops its record and clears the pointer. Asking again
    // gives null again.
    EXPECT_EQ(XmlRecordReaderGets(recordReader), nullptr);
    EXPECT_EQ(recordReader->lastChild->value, nullptr);
    EXPECT_EQ(XmlRecordReaderGets(recordReader), nullptr);
}

// Tabs next to each other or at the start of a line make no empty fields: a, two tabs, b gives two
// fields, not three. A last line without a newline still counts as a record, while empty input
// gives none. A comment followed by an element is kept together as one fragment.
TEST_F(XmlRecordReader, EveryLineIsARecord) {
    struct Case {
        const char *input;
        std::vector<std::vector<std::string>> records;
    };
    const Case cases[] = {
        {"a\n\nb\n", {{"F:a"}, {}, {"F:b"}}},
        {"a\t\tb\n", {{"F:a", "F:b"}}},
        {"\ta\n", {{"F:a"}}},
        {"\n", {{}}},
        {"a\nb", {{"F:a"}, {"F:b"}}},
        {"a\t", {{"F:a"}}},
        {"", {}},
        {"<r/>\t<s>x</s>\t<!--c--><t/>\n", {{"D:<r/>", "D:<s>x</s>", "F:<!--c--><t/>"}}},
    };
    for (const Case &c : cases) {
        // The reader has reached the end of the previous input here, so this also shows that a new
        // stream starts it afresh.
        Feed(c.input);
        EXPECT_EQ(Records(), c.records) << "input: " << c.input;
    }
}

// Four reads over three lines: a record with a, one without fields for the blank line, one with b,
// and then null. The earlier records stay usable after later reads, unlike those the reader keeps.
TEST_F(XmlRecordReader, CreateFromReaderHandsTheRecordToTheCaller) {
    Feed("a\n\nb\n");
    XmlNode *records[4];
    // The loop variable is a reference to the pointer, so the assignment fills the array.
    for (XmlNode *&record : records) {
        record = XmlRecordCreateFromReader(recordReader);
    }
    ASSERT_NE(records[0], nullptr);
    ASSERT_NE(records[1], nullptr);
    ASSERT_NE(records[2], nullptr);
    EXPECT_EQ(Fields(records[0]), (std::vector<std::string>{"F:a"}));
    EXPECT_EQ(records[1]->firstChild, nullptr);
    EXPECT_EQ(Fields(records[2]), (std::vector<std::string>{"F:b"}));
    EXPECT_EQ(records[3], nullptr);
    // The caller owns these records and frees them. The last entry is null, so XmlFree is called
    // with null as well.
    for (XmlNode *record : records) {
        XmlFree(record);
    }
}

// An unparsed record holds its fields as raw text in a child of each field node, with the unparsed
// flag set. The key and document strings can be asked for all the same.
TEST_F(XmlRecordReader, UnparsedRecordsKeepTheRawText) {
    Feed("k\t<a x=\"1\">t</a>\t<b/><c/>\n\nm\n");
    XmlNode *record = XmlRecordUnparsedCreateFromReader(recordReader);
    ASSERT_NE(record, nullptr);
    // The line has three fields: k, the element a, and b with c together, since no tab stands
    // between those two.
    ASSERT_EQ(XmlLength(record), 3);
    XmlNode *element = record->firstChild->nextSibling;
    EXPECT_EQ(element->unparsed, 1u);
    EXPECT_STREQ(element->name, "#document");
    EXPECT_STREQ(element->firstChild->value, "<a x=\"1\">t</a>");
    EXPECT_EQ(record->lastChild->unparsed, 1u);
    // The string comes from the last field, not from the second one, and holds its first element
    // without the c that follows.
    EXPECT_STREQ(XmlRecordDocumentString(record), "<b/>");
    EXPECT_STREQ(XmlRecordKeyString(record), "k");
    // Printing still gives the whole line, c included, after the key and document strings have
    // been asked for.
    EXPECT_EQ(Printed(XmlRecordFilePrint, record), "k\t<a x=\"1\">t</a>\t<b/><c/>\n");
    XmlFree(record);
    XmlNode *empty = XmlRecordUnparsedCreateFromReader(recordReader);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->firstChild, nullptr);
    XmlFree(empty);
    XmlNode *last = XmlRecordUnparsedCreateFromReader(recordReader);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(XmlRecordKeyString(last), "m");
    XmlFree(last);
    EXPECT_EQ(XmlRecordUnparsedCreateFromReader(recordReader), nullptr);
}

// Each line must survive reading and printing unchanged through four routes: the record printer,
// the general printer, the string form and the buffer form. The final newline is part of the
// printed record.
TEST_F(XmlRecordReader, PrintsBackTheLineItWasReadFrom) {
    const char *lines[] = {
        "k\t<a x=\"1\">t</a>\n",
        "<a><b>x</b><c/></a>\tplain text\t<d/>\n",
        "one\n",
    };
    for (const char *line : lines) {
        Feed(line);
        XmlNode *record = XmlRecordReaderGets(recordReader);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Printed(XmlRecordFilePrint, record), line);
        EXPECT_EQ(Printed(XmlFilePrint, record), line);
        EXPECT_STREQ(XmlToString(record), line);
        // The buffer starts with a character of its own to show that the record is appended and
        // does not replace what is there.
        Buffer *buffer = BufferFromString(">");
        EXPECT_EQ(std::string(XmlRecordToString(buffer, record)), std::string(">") + line);
        BufferFree(buffer);
    }
}

TEST_F(XmlRecordReader, OpensFilesByPath) {
    EXPECT_EQ(XmlRecordReaderOpen(recordReader, "/nonexistent/records.txt"), nullptr);
    // The path is a writable array because mkstemp puts the real name in place of the X letters.
    char path[] = "/tmp/XmlRecordTestXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The 11 bytes are the k, the tab, eight characters of XML and the newline.
    ASSERT_EQ(write(fd, "k\t<v>1</v>\n", 11), 11);
    close(fd);
    EXPECT_EQ(XmlRecordReaderOpen(recordReader, path), recordReader->firstChild);
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"F:k", "D:<v>1</v>"}}));
    XmlRecordReaderClose(recordReader);
    unlink(path);
}

// This test frees the reader itself, so it cannot use the fixture, whose TearDown would free it
// again. It needs a suite name of its own because googletest does not allow TEST and TEST_F to
// share one.
TEST(XmlRecordReaderRelease, FreeReleasesTheCurrentRecord) {
    ExceptRecorder recorder;
    XmlNode *recordReader = XmlRecordReaderCreate();
    std::string text = "a\tb\n";
    // The stream reads from the string's own buffer, so the string has to outlive the reader.
    XmlRecordReaderSetFile(recordReader, fmemopen(text.data(), text.size(), "r"));
    ASSERT_NE(XmlRecordReaderGets(recordReader), nullptr);
    XmlRecordReaderFree(recordReader);
    XmlRecordReaderFree(nullptr);
    EXPECT_TRUE(recorder.reports().empty());
}

/* ==== Standard input ======================================================================== */

/* Runs `body` in a child process whose standard input holds `input`; the child prints its
 * findings on standard error and exits with status 0. */
#define EXPECT_ON_STDIN(input, body, expected)                                                     \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            FILE *file = tmpfile();                                                                \
            fputs(input, file);                                                                    \
            rewind(file);                                                                          \
            dup2(fileno(file), 0);                                                                 \
            body;                                                                                  \
            exit(0);                                                                               \
        },                                                                                         \
        ::testing::ExitedWithCode(0), expected)

TEST(XmlStdin, NextElementWithNameSearchesTheRecords) {
    // The first record has no b and the second no fields, so the search stops at k2, leaving that
    // record and its element in the globals. A second search finds nothing. The expected text is a
    // regular expression, hence the escapes; a null pointer prints as (nil) with glibc. The block
    // is one macro argument, so commas in it must stand inside parentheses.
    EXPECT_ON_STDIN(
        "k1\t<a/>\n\nk2\t<b>x</b>\n",
        {
            XmlNode *b = XmlInputNextElementWithName("b");
            fprintf(stderr, "[%s|%s|%s]", b != nullptr ? XmlToString(b) : "null",
                    XmlRecordKeyString(XmlStdinRecord), XmlToString(XmlInputDocumentElement));
            fprintf(stderr, "[%p]", (void *)XmlInputNextElementWithName("b"));
        },
        "\\[<b>x</b>\\|k2\\|<b>x</b>\\]\\[\\(nil\\)\\]");
}

TEST(XmlStdin, NextRecordAndDocumentElement) {
    // Reading a record also sets the global document element, here to the element a. The next two
    // calls move on one record each; k3 has no element, so its text comes back instead. At the end
    // both the result and the global record are null.
    EXPECT_ON_STDIN(
        "k1\t<a>1</a>\nk2\t<b/>\nk3\n",
        {
            XmlNode *record = XmlStdinNextRecord();
            fprintf(stderr, "[%d|%s]", record == XmlStdinRecord,
                    XmlToString(XmlInputDocumentElement));
            XmlNode *element = XmlInputNextDocumentElement();
            fprintf(stderr, "[%s]", XmlToString(element));
            element = XmlInputNextDocumentElement();
            fprintf(stderr, "[%s]", XmlToString(element));
            element = XmlInputNextDocumentElement();
            fprintf(stderr, "[%p|%p]", (void *)element, (void *)XmlStdinRecord);
        },
        "\\[1\\|<a>1</a>\\]\\[<b/>\\]\\[k3\\]\\[\\(nil\\)\\|\\(nil\\)\\]");
}

TEST(XmlStdin, RecordReaderCreateReadsStandardInput) {
    // Creating the reader stores it in the global as well but reads nothing yet, so the global
    // record is still null. The first record arrives with the explicit read.
    EXPECT_ON_STDIN(
        "z\n",
        {
            XmlNode *recordReader = XmlStdinRecordReaderCreate();
            fprintf(stderr, "[%d|%p]", recordReader == XmlStdinRecordReader,
                    (void *)XmlStdinRecord);
            XmlNode *record = XmlRecordReaderGets(recordReader);
            fprintf(stderr, "[%s]", XmlRecordKeyString(record));
        },
        "\\[1\\|\\(nil\\)\\]\\[z\\]");
}

} // namespace
