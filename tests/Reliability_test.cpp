/*
 * Depth and length that come from input: trees a million levels deep or a million siblings long
 * go through the whole library — read from a string and from a file, printed to a string and to a
 * stream, saved, cloned, dumped and released — and SGML chains and towers of a million nodes are
 * copied, compared and released. Every walk must use the heap, not the call stack; these tests
 * run under AddressSanitizer too, where each frame costs more stack.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SgmlNode.h"
#include "StrSearch.h"
#include "XmlNode.h"

#include "TestSupport.h"

namespace {

constexpr size_t Million = 1000000;

/* The dump writes depth * depth / 2 blanks of indentation; a million levels take 18 s here and
 * seven minutes under AddressSanitizer, which gets a tenth of the depth (still far beyond any
 * call stack). */
#ifdef TEST_SUPPORT_SANITIZED
constexpr size_t DumpDepth = Million / 10;
#else
constexpr size_t DumpDepth = Million;
#endif

std::string Repeat(const std::string &piece, size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; i++) {
        text += piece;
    }
    return text;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Everything `write` puts on the stream, read back. */
template <typename Writer> std::string Captured(Writer write) {
    FILE *stream = tmpfile();
    if (stream == nullptr) {
        return "";
    }
    write(stream);
    fflush(stream);
    std::string text;
    rewind(stream);
    for (int c; (c = fgetc(stream)) != EOF;) {
        text += static_cast<char>(c);
    }
    fclose(stream);
    return text;
}

/* Runs `dump` with standard output sent to /dev/null. */
template <typename Dumper> void Silenced(Dumper dump) {
    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    dup2(null, 1);
    close(null);
    dump();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

/* ==== XML trees ============================================================================= */

struct TreeShape {
    const char *name;
    std::string text; /* as the writer prints it, so it must come back byte for byte */
    bool dumped;      /* the dump indents each line by its depth: deep shapes get their own test */
};

class DeepXml : public testing::TestWithParam<TreeShape> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/selto_reliability_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string directory;
};

TEST_P(DeepXml, ReadPrintedClonedDumpedSavedAndReleased) {
    const std::string &text = GetParam().text;
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(XmlToString(root) == text) << "string form differs";
    EXPECT_TRUE(Captured([&](FILE *stream) { XmlFilePrint(root, stream); }) == text)
        << "stream form differs";

    XmlNode *copy = XmlClone(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(XmlToString(copy) == text) << "clone differs";
    XmlFree(copy);

    if (GetParam().dumped) {
        Silenced([&] {
            XmlDump(root);
            XmlElementDump(root);
        });
    }

    const std::string path = directory + "/tree.xml";
    EXPECT_EQ(XmlSaveToFile(root, path.c_str()), root);
    XmlFree(root);
    EXPECT_TRUE(ReadFile(path) == text + "\n") << "saved file differs";

    XmlNode *loaded = XmlFromFile(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(XmlToString(loaded) == text) << "file read back differs";
    XmlFree(loaded);
}

INSTANTIATE_TEST_SUITE_P(
    MillionNodes, DeepXml,
    testing::Values(
        TreeShape{"SameTagWithTextAtTheBottom",
                  Repeat("<a>", Million) + "x" + Repeat("</a>", Million), false},
        TreeShape{"TextAndAttributeAtEveryLevel",
                  Repeat("<e n=\"1\">t", Million) + "</e>" + Repeat("u</e>", Million - 1), false},
        TreeShape{"TagFamilyOfTheRoot",
                  "<a>" + Repeat("<ab>", Million) + Repeat("</ab>", Million) + "</a>", false},
        TreeShape{"OtherTagsUnderTheRoot",
                  "<r>" + Repeat("<b>", Million) + "<c/>" + Repeat("</b>", Million) + "</r>",
                  false},
        TreeShape{"MillionSiblings", "<r>" + Repeat("<c/>t", Million) + "</r>", true}),
    [](const testing::TestParamInfo<TreeShape> &info) { return std::string(info.param.name); });

/* The dump's output is quadratic in the depth by its format, so this is the one deep dump. */
TEST(DeepXmlBuilt, MillionLevelTreeIsDumped) {
    XmlNode *root = XmlFromString((Repeat("<a>", DumpDepth) + Repeat("</a>", DumpDepth)).c_str());
    ASSERT_NE(root, nullptr);
    Silenced([&] { XmlDump(root); });
    EXPECT_STREQ(XmlDumpBufferIndent->buf, "");
    XmlFree(root);
}

TEST(DeepXmlBuilt, MillionLevelsBuiltByHandAreClonedPrintedAndReleased) {
    XmlNode *root = XmlElementCreate("a");
    XmlNode *node = root;
    for (size_t i = 1; i < Million; i++) {
        XmlNode *child = XmlElementCreate("a");
        XmlSetAttribute(child, "i", "1");
        XmlAppendChild(node, child);
        node = child;
    }
    const std::string expected =
        "<a>" + Repeat("<a i=\"1\">", Million - 1) + Repeat("</a>", Million);
    XmlNode *copy = XmlClone(root);
    EXPECT_TRUE(XmlToString(copy) == expected);
    XmlFree(copy);
    XmlFree(root);
}

/* Fault: each attribute read is looked up along the ones before it, so a start tag with n
 * attributes costs n * n / 2 name comparisons (100,000 of them in a memory file take 46 s). */
TEST(WideXml, MillionAttributesAreReadPrintedAndReleased) {
    std::string text = "<a";
    for (size_t i = 0; i < Million; i++) {
        text += " n" + std::to_string(i) + "=\"v\"";
    }
    text += "/>";
    XmlNode *root = XmlFromString(text.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(XmlToString(root) == text);
    XmlFree(root);
}

/* ==== Long tables =========================================================================== */

TEST(LongTable, MillionEntriesAppendedOneStepAtATime) {
    /* Growing by one entry must not copy the whole array at every step. */
    StrSearchTable *table = StrSearchTableCreate(1, 1);
    std::vector<std::string> keys(Million);
    for (size_t i = 0; i < Million; i++) {
        keys[i] = std::to_string(Million - i);
        StrSearchAdd(table, keys[i].data(), nullptr);
        ASSERT_EQ(table->size, static_cast<int>(i + 1));
    }
    EXPECT_EQ(table->numberOfElements, static_cast<int>(Million));
    StrSearch(table, "1");
    EXPECT_EQ(StrSearchLastKey, keys[Million - 1].data());
    EXPECT_STREQ(table->table[0].key, "1");
    EXPECT_STREQ(table->table[Million - 1].key, "999999");
    StrSearchTableFree(table);
}

/* ==== SGML chains and towers ================================================================ */

TEST(DeepSgml, MillionSiblingChainIsCopiedComparedAndReleased) {
    SgmlNode *mark = SgmlCreateMark("r");
    for (size_t i = 0; i < Million; i++) {
        SgmlAddData(mark, i % 2 == 0 ? "even" : "odd");
    }
    SgmlNode *copy = SgmlCopy(mark);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SgmlCard(copy), static_cast<int>(Million));
    EXPECT_EQ(SgmlEqualSubTree(mark, copy), 1);
    EXPECT_EQ(SgmlEqualListSubTree(mark->first, copy->first), 1);

    SgmlPutData(copy->last, "changed");
    EXPECT_EQ(SgmlEqualSubTree(mark, copy), 0);
    EXPECT_EQ(SgmlEqualListSubTree(mark->first, copy->first), 0);

    /* The copy's chain, detached, goes in one release of its first node. */
    SgmlNode *chain = copy->first;
    copy->first = nullptr;
    copy->last = nullptr;
    SgmlFreeWithMode(chain, 'B');
    EXPECT_EQ(SgmlCard(copy), 0);
    SgmlFree(copy);
    SgmlFree(mark);
}

TEST(DeepSgml, MillionLevelTowerIsCopiedComparedAndReleased) {
    SgmlNode *root = SgmlCreateMark("m");
    SgmlNode *node = root;
    for (size_t i = 1; i < Million; i++) {
        SgmlNode *child = SgmlCreateMark("m");
        SgmlAddAtt(child, "level", "deep");
        SgmlAddLast(node, child);
        node = child;
    }
    SgmlAddData(node, "bottom");
    SgmlNode *copy = SgmlCopy(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SgmlEqualSubTree(root, copy), 1);

    SgmlNode *bottom = copy;
    while (bottom->first != nullptr) {
        bottom = bottom->first;
    }
    SgmlPutData(bottom, "changed");
    EXPECT_EQ(SgmlEqualSubTree(root, copy), 0);
    SgmlFree(copy);
    SgmlFree(root);
}

} // namespace
