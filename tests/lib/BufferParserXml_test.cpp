/*
 * Tests of the XML unit splitter: input texts to unit sequences, every report with the way the
 * splitter goes on when the error action returns, and the gathering of one line's units.
 */
#include "BufferParserXml.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ExceptRecorder.h"
#include "TestSupport.h"

namespace {

struct SplitterFixture : StreamReaderFixture {
    /* Every unit up to the first null. */
    std::vector<std::string> Units(const std::string &text) {
        Feed(text);
        std::vector<std::string> units;
        while (const char *unit = BufferParserGetXmlUnit(reader)) {
            units.emplace_back(unit);
        }
        return units;
    }
};

using BufferParserXmlTest = SplitterFixture;

struct UnitCase {
    const char *input;
    std::vector<std::string> units;
};

TEST_F(BufferParserXmlTest, CutsTextsIntoUnits) {
    const UnitCase cases[] = {
        {"", {}},
        {"<a/>\t<b>x</b>\n", {"<a/>", "\t", "<b>x</b>", "\n"}},
        {" <a/>", {" ", "<a/>"}},
        {"\r\n", {"\n"}},
        {"abc\r\n", {"abc\r", "\n"}},
        {"abc", {"abc"}},
        {"a b&amp;c<x/>", {"a b&amp;c", "<x/>"}},
        {"<a>1<a>2</a>3</a>x", {"<a>1<a>2</a>3</a>", "x"}},
        // The character after '=' begins an unquoted value even when it is a '/' or a '>'.
        {"<a x=/>t</a>", {"<a x=/>t</a>"}},
        {"<a x=>y</a>z</a>", {"<a x=>y</a>z</a>"}},
        {"<a x= >y</a>z</a>\n", {"<a x= >y</a>z</a>", "\n"}},
        {"<a><b></ab>", {"<a><b></ab>"}},
        {"<a>x</a >y</a>", {"<a>x</a >y</a>"}},
        {"<a>\t\n</a>\t", {"<a>\t\n</a>", "\t"}},
        {"<ab><a></a>x</ab>", {"<ab><a></a>x</ab>"}},
        {"<a><abc>x</abc></a>", {"<a><abc>x</abc></a>"}},
        {"<a x=\"1>2\">t</a>", {"<a x=\"1>2\">t</a>"}},
        {"<a x='1 2'>t</a>", {"<a x='1 2'>t</a>"}},
        {"<a x=1/>n", {"<a x=1/>", "n"}},
        {"<a x = 1>t</a>", {"<a x = 1>t</a>"}},
        {"<a x=p/q>t</a>", {"<a x=p/q>t</a>"}},
        {"<a x=\"1\"/>", {"<a x=\"1\"/>"}},
        {"<a b>c</a>", {"<a b>c</a>"}},
        {"<a b/>", {"<a b/>"}},
        {"<a><a b/>t</a></a>", {"<a><a b/>t</a></a>"}},
        {"<!-->", {"<!-->"}},
        {"<!-- c -->x", {"<!-- c -->", "x"}},
        {"<?>", {"<?>"}},
        {"<?xml version='1.0'?><r/>", {"<?xml version='1.0'?>", "<r/>"}},
        {"<!DOCTYPE r [<!ENTITY e 'v>w'>]>", {"<!DOCTYPE r [<!ENTITY e 'v>w'>]>"}},
        {"<!DOCTYPE r>\n", {"<!DOCTYPE r>", "\n"}},
        {"\r\r<a/>", {"<a/>"}},
        {"x\ty\n", {"x", "\t", "y", "\n"}},
    };
    for (const UnitCase &c : cases) {
        EXPECT_EQ(Units(c.input), c.units) << "input: " << c.input;
    }
}

TEST_F(BufferParserXmlTest, PushesBackTheCharacterThatEndsData) {
    Feed("ab<c/>");
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "ab");
    EXPECT_EQ(reader->inputChar, '<');
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "<c/>");
    EXPECT_EQ(reader->inputChar, 0);
    EXPECT_EQ(BufferParserGetXmlUnit(reader), nullptr);
}

TEST_F(BufferParserXmlTest, KeepsTheOuterTagNameInTag) {
    Feed("<ab x=\"1\"><c/></ab>");
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "<ab x=\"1\"><c/></ab>");
    EXPECT_STREQ(reader->tag->buf, "ab");
    EXPECT_STREQ(reader->tag2->buf, "ab");
}

TEST_F(BufferParserXmlTest, DeepFamilyNestingIsOneUnit) {
    std::string text;
    const int depth = 200000;
    for (int i = 0; i < depth; i++) {
        text += "<a>";
    }
    for (int i = 0; i < depth; i++) {
        text += "</a>";
    }
    EXPECT_EQ(Units(text + "\n"), (std::vector<std::string>{text, "\n"}));
}

/* One report expected when the action returns, and what the call gives then. */
struct ReportCase {
    const char *input;
    std::vector<std::vector<std::string>> reports; /* module, messBegin, messParam */
};

void ExpectReports(const ExceptRecorder &recorder, const ReportCase &c) {
    ASSERT_EQ(recorder.reports().size(), c.reports.size()) << "input: " << c.input;
    for (size_t i = 0; i < c.reports.size(); i++) {
        const ExceptReport &report = recorder.reports()[i];
        EXPECT_EQ(report.module, c.reports[i][0]) << "input: " << c.input;
        EXPECT_EQ(report.code, "SY");
        EXPECT_EQ(report.messBegin, c.reports[i][1]) << "input: " << c.input;
        EXPECT_EQ(report.messParam, c.reports[i][2]) << "input: " << c.input;
        EXPECT_EQ(report.messEnd, "");
        EXPECT_EQ(report.level, 2);
    }
}

TEST_F(BufferParserXmlTest, ReportsThatGiveNoUnit) {
    const ReportCase cases[] = {
        {"<", {{"BufferParser", "premature EOF", ""}}},
        {"</a>", {{"BufferParserXml", "premature </", "<"}, {"BufferParser", "premature EOF", ""}}},
        {"<!", {{"BufferParser", "premature EOF for <!DOCTYPE or <!--", ""}}},
        {"<![CDATA[x]]>", {{"BufferParser", "premature EOF for <!DOCTYPE or <!--", ""}}},
        {"<!DOCTYPE r", {{"BufferParser", "premature EOF for <!DOCTYPE", ""}}},
        {"<ab",
         {{"BufferParser", "premature EOF, looking for tag", ""},
          {"BufferParser", "premature EOF", ""}}},
    };
    for (const ReportCase &c : cases) {
        ExceptRecorder recorder;
        Feed(c.input);
        EXPECT_EQ(BufferParserGetXmlUnit(reader), nullptr) << "input: " << c.input;
        ExpectReports(recorder, c);
    }
}

/* For the reports made right before a status-2 exit: compared when the child process exits. */
const ReportCase *ExitCase = nullptr;
ExceptRecorder *ExitRecorder = nullptr;

void PrintWhetherReportsMatch() {
    const std::vector<ExceptReport> &reports = ExitRecorder->reports();
    bool same = reports.size() == ExitCase->reports.size();
    for (size_t i = 0; same && i < reports.size(); i++) {
        same = reports[i].module == ExitCase->reports[i][0] && reports[i].code == "SY" &&
               reports[i].messBegin == ExitCase->reports[i][1] &&
               reports[i].messParam == ExitCase->reports[i][2] && reports[i].level == 2;
    }
    fprintf(stderr, same ? "[same]" : "[different]");
}

TEST_F(BufferParserXmlTest, ReportsThatEndTheProgramWithStatusTwo) {
    const ReportCase cases[] = {
        {"<!-x-->", {{"BufferParser", "Bad syntax for comment start", ""}}},
        {"<!-", {{"BufferParser", "Bad syntax for comment start", ""}}},
        {"<!DOCTYPX r>", {{"BufferParser", "looking for <!DOCTYPE and finding", "!DOCTYP"}}},
        {"<a/", {{"BufferParserXml", "premature EOF", ""}}},
        {"<a/x>", {{"BufferParserXml", "/ bad placed", ""}}},
        {"<a x",
         {{"BufferParserXml", "premature EOF, parsing attributes", ""},
          {"BufferParser", "premature EOF", ""}}},
        {"<a x/y>", {{"BufferParserXml", "premature EOF or bad end tag", ""}}},
        {"<a x/", {{"BufferParserXml", "premature EOF or bad end tag", ""}}},
        {"<a x=", {{"BufferParserXml", "premature EOF in attribute val", ""}}},
        {"<a x=  ", {{"BufferParserXml", "premature EOF in attribute val", ""}}},
        {"<a x=abc", {{"BufferParserXml", "premature EOF in attribute val", ""}}},
        {"<a x=ab/", {{"BufferParserXml", "premature EOF in attribute val", ""}}},
        {"<a>text", {{"BufferParser", "premature EOF", ""}}},
        {"<a>text<", {{"BufferParser", "premature EOF", ""}}},
        {"<a><a/></a>", {{"BufferParser", "/ bad placed", ""}}},
        {"<a></a/>", {{"BufferParser", "/ bad placed", ""}}},
        {"<a></a",
         {{"BufferParser", "premature EOF, looking for tag", ""},
          {"BufferParser", "premature EOF", ""}}},
        {"<a x=\"1", {{"BufferParser", "premature EOF", ""}}},
        {"<?pi", {{"BufferParser", "premature EOF", ""}}},
        {"<!-- c", {{"BufferParser", "premature EOF", ""}}},
        {"<!DOCTYPE r [x", {{"BufferParser", "premature EOF", ""}}},
        {"<!DOCT", {{"BufferParser", "premature EOF, looking for", "YPE "}}},
    };
    for (const ReportCase &c : cases) {
        EXPECT_EXIT(
            {
                ExitCase = &c;
                ExitRecorder = new ExceptRecorder;
                atexit(PrintWhetherReportsMatch);
                Feed(c.input);
                BufferParserGetXmlUnit(reader);
            },
            ::testing::ExitedWithCode(2), "\\[same\\]")
            << "input: " << c.input;
    }
}

TEST_F(BufferParserXmlTest, DefaultActionEndsWithStatusOne) {
    Feed("</a>");
    EXPECT_EXIT(BufferParserGetXmlUnit(reader), ::testing::ExitedWithCode(1),
                "\\*\\*\\* BufferParserXml: SY : premature </ < ");
    Feed("<a><a/></a>");
    EXPECT_EXIT(BufferParserGetXmlUnit(reader), ::testing::ExitedWithCode(1),
                "BufferParser: SY : / bad placed");
}

TEST_F(BufferParserXmlTest, StandardInputReaderIsCreatedOnFirstUse) {
    EXPECT_EXIT(
        {
            FILE *input = RewoundTempStream("<a/>\tz");
            dup2(fileno(input), 0);
            std::string units;
            while (const char *unit = BufferStdinNextXmlUnit()) {
                units += std::string("[") + unit + "]";
            }
            fprintf(stderr, "%s %d", units.c_str(), BufferParserStdin->file == stdin);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[<a/>\\]\\[\t\\]\\[z\\] 1");
}

struct RecordCase {
    const char *input;
    std::vector<std::string> records;
};

TEST_F(BufferParserXmlTest, GathersTheUnitsOfOneLine) {
    const RecordCase cases[] = {
        {"k\t<a/>\nnext", {"k\t<a/>", "next"}},
        {"k\t<a/>\t  \nm\n", {"k\t<a/>\tm"}},
        {"k\t<a>x\ny</a>\r\nm", {"k\t<a>x\ny</a>", "m"}},
        {"\n\nk\n", {"k"}},
        {"  \n", {}},
        {"", {}},
        {"a\t\n", {"a\t"}},
    };
    for (const RecordCase &c : cases) {
        Feed(c.input);
        std::vector<std::string> records;
        while (Buffer *record = BufferParserGetNextXmlRecord(reader)) {
            records.emplace_back(record->buf);
            BufferFree(record);
        }
        EXPECT_EQ(records, c.records) << "input: " << c.input;
    }
}

/* ==== Inner names and long content ======================================================== */

/* tag2 ends with the last inner name, at the capacity the longest inner name gave it. */
TEST_F(BufferParserXmlTest, Tag2HoldsTheLastInnerNameAtTheLongestNamesCapacity) {
    const std::string unit =
        "<a><bbbbbbbbbbbbbbbbbbbbb>x</bbbbbbbbbbbbbbbbbbbbb><c/><a x>y</a></a>";
    Feed(unit + "tail");
    EXPECT_EQ(BufferParserGetXmlUnit(reader), unit);
    EXPECT_EQ(reader->output->length, static_cast<int32_t>(unit.size()));
    EXPECT_STREQ(reader->tag->buf, "a");
    EXPECT_STREQ(reader->tag2->buf, "a");
    EXPECT_EQ(reader->tag2->length, 1);
    EXPECT_EQ(reader->tag2->size, 30);
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "tail");
}

/* A unit longer than the output buffer's first block grows it by its steps, byte for byte. */
TEST_F(BufferParserXmlTest, LongContentGrowsTheOutputByItsSteps) {
    std::string unit = "<r>";
    for (int i = 0; i < 3000; i++) {
        unit += "<v>" + std::to_string(i) + "</v>";
    }
    unit += std::string(1000, 'z') + std::string(1, '\0') + "</r>";
    Feed(unit + "\n");
    ASSERT_NE(BufferParserGetXmlUnit(reader), nullptr);
    EXPECT_EQ(std::string(reader->output->buf, static_cast<size_t>(reader->output->length)), unit);
    EXPECT_EQ(reader->output->size,
              1024 + 512 * ((static_cast<int32_t>(unit.size()) - 1024) / 512 + 1));
    EXPECT_STREQ(reader->tag2->buf, "r");
    EXPECT_STREQ(BufferParserGetXmlUnit(reader), "\n");
}

/* The reader whose tag2 ShowTag2 shows. */
BufferParser *watchedReader = nullptr;

/* An error action that shows the module, the message and tag2 at the time of each report. */
void ShowTag2(Exception *report) {
    fprintf(stderr, "[%s %s tag2=%s]", report->module, report->messBegin, watchedReader->tag2->buf);
}

/* The end of input inside an inner name: tag2 holds the part read when the reports come. */
TEST_F(BufferParserXmlTest, EndOfInputInAnInnerNameKeepsThePartInTag2) {
    watchedReader = Feed("<a><b></b><cde");
    EXPECT_EXIT(
        {
            ExceptOnGlobal(ShowTag2);
            BufferParserGetXmlUnit(watchedReader);
        },
        testing::ExitedWithCode(2),
        "\\[BufferParser premature EOF, looking for tag tag2=cde\\]"
        "\\[BufferParser premature EOF tag2=cde\\]");
}

} // namespace
