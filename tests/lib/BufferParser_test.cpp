/*
 * Tests of the character stream reader: reading up to a character, up to a string, along a
 * mandatory string, the end-of-input reports, and the ownership of streams.
 */
#include "BufferParser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ExceptRecorder.h"
#include "TestSupport.h"

namespace {

using BufferParserTest = StreamReaderFixture;

TEST_F(BufferParserTest, CreateGivesEmptyBuffersAndNoStream) {
    EXPECT_EQ(reader->file, nullptr);
    EXPECT_EQ(reader->inputChar, 0);
    EXPECT_EQ(reader->output->size, 1024);
    EXPECT_EQ(reader->output->incr, 512);
    EXPECT_EQ(reader->tag->size, 10);
    EXPECT_EQ(reader->tag2->incr, 10);
    EXPECT_STREQ(reader->output->buf, "");
}

TEST_F(BufferParserTest, GetUntilCharStopsAtTheAwaitedCharacterIncluded) {
    Feed(">ab>cd>rest");
    EXPECT_STREQ(BufferParserGetUntilChar(reader, '>'), ">");
    /* Consecutive reads accumulate: the caller decides where a piece begins. */
    EXPECT_STREQ(BufferParserGetUntilChar(reader, '>'), ">ab>");
    EXPECT_STREQ(BufferParserGetUntilChar(reader, '>'), ">ab>cd>");
}

TEST_F(BufferParserTest, GetUntilCharReadsHighBytesUnchanged) {
    Feed("a\xabz");
    EXPECT_STREQ(BufferParserGetUntilChar(reader, 0xab), "a\xab");
}

TEST_F(BufferParserTest, GetUntilStrUsesTextAlreadyInOutput) {
    Feed(">tail");
    BufferStrcpy(reader->output, "<!--");
    EXPECT_STREQ(BufferParserGetUntilStr(reader, "-->"), "<!-->");
    EXPECT_EQ(getc(reader->file), 't');
}

TEST_F(BufferParserTest, GetUntilStrReadsAtLeastOneCharacter) {
    Feed("x?>");
    BufferStrcpy(reader->output, "<?\?>");
    EXPECT_STREQ(BufferParserGetUntilStr(reader, "?>"), "<?\?>x?>");
}

TEST_F(BufferParserTest, GetUntilStrSkipsFalseEndings) {
    Feed("a->b-->c");
    EXPECT_STREQ(BufferParserGetUntilStr(reader, "-->"), "a->b-->");
}

TEST_F(BufferParserTest, GetMandStrMatchesTheWholeString) {
    Feed("OCTYPE r>");
    EXPECT_STREQ(BufferParserGetMandStr(reader, "OCTYPE "), "OCTYPE ");
    EXPECT_STREQ(BufferParserGetMandStr(reader, ""), "OCTYPE ");
}

TEST_F(BufferParserTest, GetMandStrMismatchConsumesTheWrongCharacter) {
    Feed("OCTYPXZ");
    EXPECT_EQ(BufferParserGetMandStr(reader, "OCTYPE "), nullptr);
    EXPECT_STREQ(reader->output->buf, "OCTYP");
    EXPECT_EQ(getc(reader->file), 'Z');
}

TEST_F(BufferParserTest, PrematureEofEndsTheProgram) {
    Feed("abc");
    EXPECT_EXIT(BufferParserGetUntilChar(reader, '>'), ::testing::ExitedWithCode(1),
                "\\*\\*\\* BufferParser: SY : premature EOF   \n");
    EXPECT_EXIT(BufferParserGetUntilStr(reader, "-->"), ::testing::ExitedWithCode(1),
                "premature EOF");
}

TEST_F(BufferParserTest, PrematureEofInMandatoryStringNamesTheRest) {
    Feed("OC");
    EXPECT_EXIT(BufferParserGetMandStr(reader, "OCTYPE "), ::testing::ExitedWithCode(1),
                "BufferParser: SY : premature EOF, looking for TYPE   \n");
}

TEST_F(BufferParserTest, PrematureEofExitsWithStatusTwoWhenTheActionReturns) {
    Feed("ab");
    EXPECT_EXIT(
        {
            ExceptRecorder recorder;
            BufferParserGetUntilChar(reader, '>');
        },
        ::testing::ExitedWithCode(2), "");
    Feed("OC");
    EXPECT_EXIT(
        {
            ExceptRecorder recorder;
            BufferParserGetMandStr(reader, "OCTYPE ");
        },
        ::testing::ExitedWithCode(2), "");
}

TEST_F(BufferParserTest, ReportBeforeTheStatusTwoExit) {
    Feed("OC");
    EXPECT_EXIT(
        {
            ExceptRecorder recorder;
            atexit([] {
                const Exception *last = ExceptLast;
                fprintf(stderr, "[%s|%s|%s|%s|%d]", last->module, last->code, last->messBegin,
                        last->messParam, last->level);
            });
            BufferParserGetMandStr(reader, "OCTYPE ");
        },
        ::testing::ExitedWithCode(2),
        "\\[BufferParser\\|SY\\|premature EOF, looking for\\|TYPE \\|2\\]");
}

TEST_F(BufferParserTest, OpenMissingFileClosesTheOldStream) {
    Feed("x");
    EXPECT_EQ(BufferParserOpen(reader, "/nonexistent/dir/file.xml"), nullptr);
    EXPECT_EQ(reader->file, nullptr);

    char path[] = "/tmp/BufferParserTestXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ab>", 3), 3);
    close(fd);
    reader->inputChar = '<';
    EXPECT_EQ(BufferParserOpen(reader, path), reader);
    EXPECT_EQ(reader->inputChar, 0);
    EXPECT_STREQ(BufferParserGetUntilChar(reader, '>'), "ab>");
    unlink(path);
}

TEST_F(BufferParserTest, SetFileKeepsTheBuffersAndClearsTheLookAhead) {
    Feed("a>");
    BufferParserGetUntilChar(reader, '>');
    reader->inputChar = '\t';
    Feed("b>");
    EXPECT_EQ(reader->inputChar, 0);
    EXPECT_STREQ(BufferParserGetUntilChar(reader, '>'), "a>b>");
}

TEST_F(BufferParserTest, CloseIsHarmlessWithoutStreamOrReader) {
    BufferParserClose(reader);
    BufferParserClose(reader);
    BufferParserClose(nullptr);
    EXPECT_EQ(reader->file, nullptr);
}

TEST(BufferParserOwnership, FreeClosesStandardInput) {
    EXPECT_EXIT(
        {
            BufferParser *reader = BufferParserCreate();
            BufferParserSetFile(reader, stdin);
            BufferParserFree(reader);
            /* The descriptor behind standard input is gone once the stream is closed. */
            exit(fcntl(0, F_GETFD) == -1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
