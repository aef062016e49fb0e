/*
 * Review tests of the document tree core and of XML reading: behaviour still to be put right in
 * the library. Each test is disabled until its fix lands; enable it together with the fix.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BufferParser.h"
#include "BufferParserXml.h"
#include "ExceptRecorder.h"
#include "XmlNode.h"

namespace {

/* Every unit the splitter cuts from `text`, up to the first null. */
std::vector<std::string> Units(const std::string &text) {
    BufferParser *reader = BufferParserCreate();
    FILE *stream = tmpfile();
    fwrite(text.data(), 1, text.size(), stream);
    rewind(stream);
    BufferParserSetFile(reader, stream);
    std::vector<std::string> units;
    while (const char *unit = BufferParserGetXmlUnit(reader)) {
        units.emplace_back(unit);
    }
    BufferParserFree(reader);
    return units;
}

} // namespace

/* The character right after '=' (and its spaces) always begins an unquoted value, even a '>' or a
 * '/': it neither ends the start tag nor starts its "/>". */
TEST(ReviewXmlCoreSplitter, DISABLED_FirstCharacterOfAnUnquotedValueBelongsToIt) {
    struct Case {
        const char *input;
        std::vector<std::string> units;
    };
    const Case cases[] = {
        {"<a x=/>t</a>", {"<a x=/>t</a>"}},
        {"<a x=>y</a>z</a>", {"<a x=>y</a>z</a>"}},
        {"<a x= >y</a>z</a>\n", {"<a x= >y</a>z</a>", "\n"}},
    };
    for (const Case &c : cases) {
        ExceptRecorder recorder;
        EXPECT_EQ(Units(c.input), c.units) << "input: " << c.input;
        EXPECT_TRUE(recorder.reports().empty()) << "input: " << c.input;
    }
}

/* A cursor used up by a text run is the end of the text: no attribute follows, nothing is read. */
TEST(ReviewXmlCoreParser, DISABLED_AttributeAfterTheTextIsUsedUpIsNone) {
    EXPECT_EXIT(
        {
            XmlParser *parser = XmlParserCreate();
            XmlParserInit(parser, "plain text");
            XmlFree(XmlParserGetText(parser));
            XmlNode *element = XmlElementCreate("e");
            bool none = parser->nextStr == nullptr &&
                        XmlParserGetAttribute(parser, element) == nullptr &&
                        XmlParserGetAttribute(parser, nullptr) == nullptr;
            exit(none ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

/* A file whose name is long but valid can be replaced like any other. */
TEST(ReviewXmlCoreSave, DISABLED_FileWithALongNameIsSaved) {
    char pattern[] = "/tmp/reviewxmlcore.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string path = directory + "/" + std::string(250, 'k');
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("old", file);
    fclose(file);
    EXPECT_EXIT(
        {
            XmlNode *element = XmlElementCreate("a");
            XmlSaveToFile(element, path.c_str());
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char content[32] = {};
    size_t got = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    EXPECT_EQ(std::string(content, got), "<a></a>\n");
    unlink(path.c_str());
    rmdir(directory.c_str());
}
