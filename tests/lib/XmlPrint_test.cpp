/*
 * Tests of the writers: a tree onto a stream, into a file that replaces the old one only once it
 * is whole, into a string, and the debugging dump.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "Buffer.h"
#include "SeltoFile.h"
#include "TestSupport.h"

namespace {

// Sets the kind after creation, which makes the writers give `<a/>` instead of `<a></a>`. The
// caller owns the node until it is freed or handed to a parent.
XmlNode *EmptyElement(const char *tag) {
    XmlNode *element = XmlElementCreate(tag);
    element->subType = XmlElementKindEmpty;
    return element;
}

// Captures what XmlFilePrint puts on a stream as a string, so that results can be compared with
// literals. A null node is passed through and is expected to give an empty string.
std::string FilePrinted(XmlNode *node) {
    return PrintedOnStream([node](FILE *stream) { XmlFilePrint(node, stream); });
}

// Gives "(missing)" when the file cannot be opened, so a comparison tells an absent file from an
// empty one, which reads as "".
std::string ReadFile(const std::string &path) {
    std::string content;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "(missing)";
    }
    char chunk[4096];
    // A short count from fread is still appended with its exact length; the loop ends at the next
    // call that returns 0, at the end of the file or on an error.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) {
        content.append(chunk, got);
    }
    fclose(file);
    return content;
}

// Opening with "wb" truncates a file that exists but keeps its mode. The assertion leaves only
// this helper when it fails; the calling test goes on.
void WriteFile(const std::string &path, const std::string &content) {
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

/* The part of the memory file of the worked example: mem > sentence > value, occ, replies. */
XmlNode *MemoryExample() {
    // Built apart from the rest because the attribute has to be set on a node that is already at
    // hand. From here on each Element call takes its children over, so freeing the root frees the
    // whole tree.
    XmlNode *reply = Element("reply", {XmlLeafCreate("value", "hi"), XmlLeafCreate("cooc", "1")});
    XmlSetAttribute(reply, "ur", "7");
    return Element("mem",
                   {Element("sentence", {XmlLeafCreate("value", "hello"), XmlLeafCreate("occ", "2"),
                                         Element("replies", {reply})})});
}

// What MemoryExample looks like when printed: no white space between tags and no line end. A saved
// file has one "\n" more.
const char memoryExampleText[] = "<mem><sentence><value>hello</value><occ>2</occ><replies>"
                                 "<reply ur=\"7\"><value>hi</value><cooc>1</cooc></reply>"
                                 "</replies></sentence></mem>";

/* A scratch directory of its own for each test, removed with everything in it. */
class XmlSaveToFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which then finds no directory
        // to open and removes nothing.
        directory_ = MakeTempDirectory("xmlprint_test.");
        ASSERT_FALSE(directory_.empty());
    }
    void TearDown() override {
        // A test may have taken away write permission on the directory and stopped before
        // restoring it; without this the unlinks below would fail.
        chmod(directory_.c_str(), 0700);
        for (const std::string &name : Entries()) {
            // Removes plain files and symbolic links, the link itself and not its target. A
            // subdirectory would stay and make the rmdir fail, so tests must keep the directory
            // flat.
            unlink((directory_ + "/" + name).c_str());
        }
        rmdir(directory_.c_str());
    }

    std::string Path(const char *name) const { return directory_ + "/" + name; }

    /* The names in the directory, sorted, comma-separated. */
    std::vector<std::string> Entries() const {
        // A directory that cannot be opened gives the same empty list as one without files. The
        // order of readdir is unspecified, hence the sort before returning.
        std::vector<std::string> names;
        DIR *listing = opendir(directory_.c_str());
        if (listing == nullptr) {
            return names;
        }
        for (dirent *entry; (entry = readdir(listing)) != nullptr;) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(listing);
        std::sort(names.begin(), names.end());
        return names;
    }
    // One string for a whole directory, such as "link.xml,target.xml", so a single comparison also
    // catches a leftover temporary file. An empty directory gives "".
    std::string Listing() const {
        std::string text;
        for (const std::string &name : Entries()) {
            text += (text.empty() ? "" : ",") + name;
        }
        return text;
    }

    // Absolute or relative as MakeTempDirectory gave it; Path and TearDown add the slash before a
    // name themselves.
    std::string directory_;
};

/* Saves with files limited to `limit` bytes: writes beyond it fail (SIGXFSZ ignored). */
void SaveUnderSizeLimit(XmlNode *tree, const char *path, rlim_t limit) {
    // The default action of SIGXFSZ kills the process; once ignored, a write beyond the limit
    // returns an error that the writer can report. Signal action and limit both last for the whole
    // process, so this must run in the child of a death test.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit fileSize = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    XmlSaveToFile(tree, path);
}

// A regular expression searched for in what the child writes to standard error. The stars are
// escaped because they would otherwise mean repetition, and ".*" stands for the path.
const char saveFailure[] = "\\*\\*\\* XmlSaveToFile: NF : file  .* not fit";

} // namespace

/* ==== Streams =============================================================================== */

TEST(XmlPrint, WorkedExampleOfTheMemoryFile) {
    XmlNode *memory = MemoryExample();
    EXPECT_EQ(FilePrinted(memory), memoryExampleText);
    // From mem, firstChild is the sentence and its lastChild is the replies element.
    XmlNode *replies = memory->firstChild->lastChild;
    // Freeing a node that still has a parent must also unlink it: the next line expects no
    // children left, and freeing the whole tree later must not reach this reply again.
    XmlFree(replies->firstChild);
    EXPECT_EQ(FilePrinted(replies), "<replies></replies>");
    XmlFree(memory);
}

TEST(XmlPrint, ElementForms) {
    struct Case {
        const char *what;
        XmlNode *node;
        const char *expected;
    };
    XmlNode *attributed = XmlElementCreate("a");
    XmlSetAttribute(attributed, "x", "1");
    XmlSetAttribute(attributed, "y", "2");
    // Setting x a second time changes its value in place, so x="3" still comes before y="2" and no
    // second x appears.
    XmlSetAttribute(attributed, "x", "3");
    XmlNode *emptyWithChildren = EmptyElement("e");
    // The empty kind wins over the children: the text stays in the tree but is not printed, while
    // the attribute is.
    XmlAppendChild(emptyWithChildren, XmlTextCreate("hidden"));
    XmlSetAttribute(emptyWithChildren, "k", "v");
    XmlNode *raw = Element("r", {XmlTextCreate("a<b&c")});
    // The writer does not escape: quotes, "<" and "&" come out just as they were stored.
    XmlSetAttribute(raw, "q", "say \"hi\"");
    const Case cases[] = {
        {"childless", XmlElementCreate("a"), "<a></a>"},
        {"empty", EmptyElement("a"), "<a/>"},
        {"empty with children", emptyWithChildren, "<e k=\"v\"/>"},
        {"attributes in first-set order", attributed, "<a x=\"3\" y=\"2\"></a>"},
        {"raw characters", raw, "<r q=\"say \"hi\"\">a<b&c</r>"},
        {"text alone", XmlTextCreate("t x"), "t x"},
        {"nested",
         Element("a", {XmlTextCreate("1"), Element("b", {EmptyElement("c")}), XmlTextCreate("2")}),
         "<a>1<b><c/></b>2</a>"},
        {"attribute alone", XmlAttributeCreate("n", "v"), " n=\"v\""},
        {"parser end tag", XmlNodeCreate(XmlKindEndElement), ""},
    };
    // The nodes were created while the table was filled, so the loop frees each one after its
    // check; `what` names the failing row.
    for (const Case &testCase : cases) {
        EXPECT_EQ(FilePrinted(testCase.node), testCase.expected) << testCase.what;
        XmlFree(testCase.node);
    }
    EXPECT_EQ(FilePrinted(nullptr), "");
}

TEST(XmlPrint, OtherKindsGoThroughTheirWriters) {
    XmlNode *comment = XmlCommentCreate("c");
    XmlNode *instruction = XmlProcessingInstructionCreate("app", "go");
    XmlNode *fragment = XmlDocumentFragmentCreate();
    XmlAppendChild(fragment, XmlTextCreate("f"));
    XmlAppendChild(fragment, XmlElementCreate("g"));
    // The fragment adds no tags of its own, only its children "f" and `<g></g>`, whereas the
    // container is written with `<#container>` tags even when it has no content.
    XmlNode *element = Element("a", {comment, instruction, fragment, XmlContainerCreate(1)});
    EXPECT_EQ(FilePrinted(element), "<a><!--c--><?app go?>f<g></g><#container></#container></a>");
    XmlFree(element);
}

/* Onto a durable stream, between pieces of its own text: the bytes XmlFilePrint writes, in place.
 */
TEST(XmlPrint, DurableStreamsGetTheSameText) {
    XmlNode *attributed = Element("a", {XmlTextCreate("t"), EmptyElement("e")});
    XmlSetAttribute(attributed, "x", "1");
    XmlNode *mixed = Element("m", {XmlCommentCreate("c"), XmlProcessingInstructionCreate("p", "d"),
                                   Element("n", {XmlTextCreate("u")}), XmlContainerCreate(1)});
    XmlNode *fragment = XmlDocumentFragmentCreate();
    XmlAppendChild(fragment, XmlTextCreate("f"));
    XmlAppendChild(fragment, XmlElementCreate("g"));
    XmlNode *nodes[] = {attributed,
                        mixed,
                        fragment,
                        XmlTextCreate("text"),
                        XmlAttributeCreate("k", "v"),
                        XmlCommentCreate("alone"),
                        nullptr};
    std::string expected;
    const std::string directory = MakeTempDirectory("xmlprint_durable.");
    ASSERT_FALSE(directory.empty());
    const std::string path = directory + "/out.xml";
    SeltoFile *out = SeltoFileOpen(path.c_str());
    ASSERT_NE(out, nullptr);
    for (XmlNode *node : nodes) {
        // The same node is printed twice in each turn, first by XmlFilePrint and then by
        // XmlSeltoFilePrint, so the second writer must not depend on cursors that the first has
        // left exhausted. The "|" goes to both sides and marks where each piece starts.
        expected += "|" + FilePrinted(node);
        SeltoFileWrite(out, "|", 1);
        XmlSeltoFilePrint(node, out);
    }
    // A null stream must be accepted and add nothing to the file still open, which the comparison
    // after the commit confirms.
    XmlSeltoFilePrint(attributed, nullptr);
    // The commit comes before the reading, since the file at the path is checked as the finished
    // result.
    EXPECT_EQ(SeltoFileCommit(out), 0);
    EXPECT_EQ(ReadFile(path), expected);
    // Ties the start to literal text, as the comparison above would also pass if both writers made
    // the same mistake. The 22 characters are "|", 18 for the first element, "|" and "<m".
    EXPECT_EQ(expected.substr(0, 22), "|<a x=\"1\">t<e/></a>|<m");
    for (XmlNode *node : nodes) {
        XmlFree(node);
    }
    EXPECT_EQ(RemoveDirectoryTree(directory), 0);
}

TEST(XmlPrint, WritersExhaustTheCursors) {
    XmlNode *element = Element("a", {XmlElementCreate("b"), XmlElementCreate("c")});
    XmlSetAttribute(element, "x", "1");
    // The cursor is set to a child first, so finding it null afterwards proves that the writer
    // moved it to the end and not that it was null all along.
    element->nextNode = element->firstChild;
    FilePrinted(element);
    EXPECT_EQ(element->nextNode, nullptr);
    EXPECT_EQ(element->attributes->nextNode, nullptr);
    // Set again because the stream writer has just left it null; otherwise the check on
    // XmlToString would prove nothing.
    element->nextNode = element->firstChild;
    XmlToString(element);
    EXPECT_EQ(element->nextNode, nullptr);
    XmlFree(element);
}

TEST(XmlPrint, DeepTreesAreWrittenWithoutRecursion) {
    // One stack frame per level would be likely to overflow the stack at this depth. The expected
    // text takes 3 + 4 characters per level, 1,400,000 in all.
    const int depth = 200000;
    XmlNode *root = XmlElementCreate("d");
    XmlNode *node = root;
    for (int level = 1; level < depth; level++) {
        // XmlAppendChild returns the child it added, so each turn moves one level down.
        node = XmlAppendChild(node, XmlElementCreate("d"));
    }
    std::string expected;
    for (int level = 0; level < depth; level++) {
        expected += "<d>";
    }
    for (int level = 0; level < depth; level++) {
        expected += "</d>";
    }
    // Compares inside EXPECT_TRUE so that a failure does not print two strings of 1.4 million
    // characters.
    EXPECT_TRUE(FilePrinted(root) == expected);
    EXPECT_TRUE(XmlToString(root) == expected);
    XmlFree(root);
}

/* Every kind that an element can hold comes out in order, the kinds with writers of their own
 * included; texts longer than the writer's pieces too; the cursors end exhausted. */
TEST(XmlPrint, WritesEveryChildInOrderAndExhaustsTheCursors) {
    const std::string longText(200000, 'w');
    XmlNode *root = XmlElementCreate("r");
    XmlSetAttribute(root, "a", "1");
    XmlSetAttribute(root, "b", "x\"y");
    // The attribute list can hold other kinds too: the comment is written where it stands, after b
    // and before the ">" that closes the start tag.
    XmlAppendChild(root->attributes, XmlCommentCreate("in list"));
    XmlAppendChild(root, XmlTextCreate("t<&"));
    XmlAppendChild(root, XmlCommentCreate("c"));
    XmlAppendChild(root, XmlLeafCreate("v", longText.c_str()));
    XmlNode *empty = XmlElementCreate("e");
    empty->subType = 2;
    XmlAppendChild(empty, XmlTextCreate("hidden"));
    XmlAppendChild(root, empty);
    XmlAppendChild(root, XmlElementCreate("n"));
    // A text without a string must print as nothing; the expected output has `</r>` right after
    // `</n>`.
    XmlAppendChild(root, XmlTextCreate(nullptr));
    const std::string written = WrittenToTempFile([root](FILE *stream) {
        XmlFilePrint(root, stream);
        fputs("|end", stream); /* written after the tree: the order on the stream is kept */
    });
    EXPECT_EQ(written, "<r a=\"1\" b=\"x\"y\"<!--in list-->>t<&<!--c--><v>" + longText +
                           "</v><e/><n></n></r>|end");
    EXPECT_EQ(root->nextNode, nullptr);
    EXPECT_EQ(root->attributes->nextNode, nullptr);
    // The third child, after the text and the comment, is the leaf v that holds the long text; its
    // cursor must be exhausted as well.
    EXPECT_EQ(root->firstChild->nextSibling->nextSibling->nextNode, nullptr);
    XmlFree(root);
}

TEST(XmlPrint, TreeWritersReachCommentsInstructionsDocumentTypesAndContainers) {
    XmlNode *root = XmlElementCreate("r");
    XmlAppendChild(root, XmlCommentCreate("c"));
    XmlAppendChild(root, XmlProcessingInstructionCreate("app", "go"));
    XmlNode *dtd = XmlAppendChild(root, XmlDocumentTypeCreate("memo"));
    XmlDocumentTypeSetSystem(dtd, "m.dtd");
    XmlAppendChild(root, XmlContainerBufferCreate("b"));
    EXPECT_EQ(
        FilePrinted(root),
        "<r><!--c--><?app go?><!DOCTYPE memo SYSTEM \"m.dtd\"><#container>b</#container></r>");
    // The string form has comments but no processing instructions, document types or containers.
    EXPECT_STREQ(XmlToString(root), "<r><!--c--></r>");
    XmlFree(root);
}

/* ==== Files ================================================================================= */

TEST_F(XmlSaveToFileTest, ReplacesTheFileWithOneLine) {
    std::string path = Path("kavri.xml");
    WriteFile(path, "old content that is longer than the new one\n\n");
    // A mode that differs from the 0644 of a new file under the usual mask, so the check below
    // shows that it was carried over from the replaced file.
    chmod(path.c_str(), 0640);
    XmlNode *memory = MemoryExample();
    // The save returns the node it was given.
    EXPECT_EQ(XmlSaveToFile(memory, path.c_str()), memory);
    EXPECT_EQ(ReadFile(path), std::string(memoryExampleText) + "\n");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Nothing else in the directory means that the temporary file is gone after a successful save.
    EXPECT_EQ(Listing(), "kavri.xml");
    XmlFree(memory);
}

TEST_F(XmlSaveToFileTest, ReplacementKeepsTheOwnerWhereAllowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a file away";
    }
    std::string path = Path("owned.xml");
    WriteFile(path, "old");
    // User and group get different numbers, so mixing them up would show.
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    XmlNode *element = XmlElementCreate("a");
    XmlSaveToFile(element, path.c_str());
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    EXPECT_EQ(ReadFile(path), "<a></a>\n");
    XmlFree(element);
}

TEST_F(XmlSaveToFileTest, NewFileGetsTheUsualPermissions) {
    std::string path = Path("new.xml");
    // The mask is set to a known value, since 0666 without 022 gives the 0644 expected below, and
    // restored because it belongs to the whole process.
    mode_t mask = umask(022);
    XmlNode *element = XmlLeafCreate("a", "b");
    XmlSaveToFile(element, path.c_str());
    umask(mask);
    EXPECT_EQ(ReadFile(path), "<a>b</a>\n");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    // A null tree still replaces the file, leaving just the line end.
    XmlSaveToFile(nullptr, path.c_str());
    EXPECT_EQ(ReadFile(path), "\n");
    XmlFree(element);
}

TEST_F(XmlSaveToFileTest, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    std::string target = Path("target.xml");
    WriteFile(target, "old");
    // The link's target is relative, so it has to be resolved from the directory of the link and
    // not from the current one.
    ASSERT_EQ(symlink("target.xml", Path("link.xml").c_str()), 0);
    XmlNode *element = XmlElementCreate("a");
    XmlSaveToFile(element, Path("link.xml").c_str());
    struct stat status;
    // Uses lstat because stat would follow the link and describe the target, hiding a link that
    // had been replaced by a plain file.
    ASSERT_EQ(lstat(Path("link.xml").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadFile(target), "<a></a>\n");
    EXPECT_EQ(Listing(), "link.xml,target.xml");

    /* A link to a file that does not exist yet creates that file. */
    ASSERT_EQ(symlink("later.xml", Path("dangling.xml").c_str()), 0);
    XmlSaveToFile(element, Path("dangling.xml").c_str());
    EXPECT_EQ(ReadFile(Path("later.xml")), "<a></a>\n");
    XmlFree(element);
}

TEST_F(XmlSaveToFileTest, UnopenableFileIsReportedAndEndsTheProgram) {
    std::string path = Path("missing/dir/kavri.xml");
    XmlNode *element = XmlElementCreate("a");
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the tests and the
    // parent still owns the element.
    EXPECT_EXIT(XmlSaveToFile(element, path.c_str()), testing::ExitedWithCode(1), saveFailure);
    // A directory given as the path must fail in the same way. The listing afterwards shows that
    // neither call left anything behind.
    EXPECT_EXIT(XmlSaveToFile(element, directory_.c_str()), testing::ExitedWithCode(1),
                saveFailure);
    EXPECT_EQ(Listing(), "");
    XmlFree(element);
}

TEST_F(XmlSaveToFileTest, ReportNamesTheFile) {
    std::string path = Path("none/kavri.xml");
    XmlNode *element = XmlElementCreate("a");
    EXPECT_EXIT(XmlSaveToFile(element, path.c_str()), testing::ExitedWithCode(1),
                "\n\\*\\*\\* XmlSaveToFile: NF : file  " + path + " not fit \n");
    XmlFree(element);
}

TEST_F(XmlSaveToFileTest, ReadOnlyFileIsNotReplaced) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop the superuser";
    }
    std::string path = Path("kavri.xml");
    WriteFile(path, "kept");
    // Renaming over a file needs write permission on the directory, not on the file, so the save
    // must look at the old file's own mode to refuse here.
    chmod(path.c_str(), 0444);
    XmlNode *element = XmlElementCreate("a");
    EXPECT_EXIT(XmlSaveToFile(element, path.c_str()), testing::ExitedWithCode(1), saveFailure);
    EXPECT_EQ(ReadFile(path), "kept");
    EXPECT_EQ(Listing(), "kavri.xml");
    XmlFree(element);
}

TEST_F(XmlSaveToFileTest, UnwritableDirectoryLeavesTheOldFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop the superuser";
    }
    std::string path = Path("kavri.xml");
    WriteFile(path, "kept");
    // The file itself stays writable; what fails is creating an entry beside it, as 0500 allows
    // listing and entering but no new names.
    chmod(directory_.c_str(), 0500);
    XmlNode *element = XmlElementCreate("a");
    EXPECT_EXIT(XmlSaveToFile(element, path.c_str()), testing::ExitedWithCode(1), saveFailure);
    chmod(directory_.c_str(), 0700);
    EXPECT_EQ(ReadFile(path), "kept");
    XmlFree(element);
}

/* Within the first stretch written, and after stretches already handed to the disk. */
TEST_F(XmlSaveToFileTest, WriteErrorLeavesTheOldFileAndNoTemporary) {
    const struct {
        size_t textBytes;
        // The first limit is passed after 1,000 of 100,000 bytes. In the second row 3 << 20 is
        // 3,145,728 bytes of text and 3 << 19 is half of that, 1,572,864, so much is written
        // before the error.
        rlim_t limit;
    } cases[] = {{100000, 1000}, {3 << 20, 3 << 19}};
    std::string path = Path("kavri.xml");
    for (const auto &c : cases) {
        WriteFile(path, "kept");
        XmlNode *big = XmlElementCreate("big");
        XmlAppendChild(big, XmlTextCreate(std::string(c.textBytes, 'x').c_str()));
        // The size limit is set inside the child, so the parent can write "kept" again in the next
        // turn.
        EXPECT_EXIT(SaveUnderSizeLimit(big, path.c_str(), c.limit), testing::ExitedWithCode(1),
                    saveFailure);
        EXPECT_EQ(ReadFile(path), "kept");
        EXPECT_EQ(Listing(), "kavri.xml");
        XmlFree(big);
    }
}

TEST(XmlSaveToFileDevice, WriteErrorOnADeviceIsReported) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    XmlNode *element = XmlElementCreate("a");
    // Opening /dev/full succeeds and writing to it fails with "no space left", so the report must
    // come from the writing or flushing and not from the opening.
    EXPECT_EXIT(XmlSaveToFile(element, "/dev/full"), testing::ExitedWithCode(1), saveFailure);
    if (access("/dev/null", W_OK) == 0) {
        EXPECT_EQ(XmlSaveToFile(element, "/dev/null"), element);
    }
    XmlFree(element);
}

/* ==== Strings =============================================================================== */

TEST(XmlToString, SameCharactersAsTheStream) {
    XmlNode *memory = MemoryExample();
    EXPECT_STREQ(XmlToString(memory), memoryExampleText);
    XmlNode *empty = EmptyElement("e");
    XmlSetAttribute(empty, "k", "v");
    EXPECT_STREQ(XmlToString(empty), "<e k=\"v\"/>");
    XmlNode *comment = XmlCommentCreate("note");
    EXPECT_STREQ(XmlToString(comment), "<!--note-->");
    XmlFree(memory);
    XmlFree(empty);
    XmlFree(comment);
}

TEST(XmlToString, KindsWithoutStringForm) {
    XmlNode *instruction = XmlProcessingInstructionCreate("app", "go");
    XmlNode *doctype = XmlDocumentTypeCreate("memo");
    XmlNode *container = XmlContainerCreate(1);
    for (XmlNode *node : {instruction, doctype, container}) {
        EXPECT_STREQ(XmlToString(node), "");
        XmlFree(node);
    }
    EXPECT_STREQ(XmlToString(nullptr), "");
}

TEST(XmlToString, DocumentGivesItsFirstChildAndFragmentEveryChild) {
    XmlNode *document = XmlDocumentCreate("a");
    XmlAppendChild(document, XmlLeafCreate("a", "1"));
    XmlAppendChild(document, XmlLeafCreate("b", "2"));
    // Only the first child is given for a document; `<b>2</b>` is dropped, while the fragment
    // below gives both of its children.
    EXPECT_STREQ(XmlToString(document), "<a>1</a>");
    XmlNode *fragment = XmlDocumentFragmentCreate();
    XmlAppendChild(fragment, XmlTextCreate("k"));
    XmlAppendChild(fragment, XmlLeafCreate("b", "2"));
    EXPECT_STREQ(XmlToString(fragment), "k<b>2</b>");
    XmlNode *wrapper = Element("w", {document});
    EXPECT_STREQ(XmlToString(wrapper), "<w><a>1</a></w>");
    // The wrapper has taken the document over, so freeing the wrapper frees both; a separate call
    // for the document would free it twice.
    XmlFree(wrapper);
    XmlFree(fragment);
}

TEST(XmlToString, LendsTheSameBufferEveryCall) {
    XmlNode *a = XmlElementCreate("a");
    XmlNode *b = XmlElementCreate("bb");
    char *first = XmlToString(a);
    char *second = XmlToString(b);
    // Both calls return the same pointer, so the second text replaces the first and `first` now
    // reads "<bb></bb>". A caller that needs a result beyond the next call must copy it, and must
    // not free it.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "<bb></bb>");
    XmlFree(a);
    XmlFree(b);
}

TEST(XmlToString, RecursiveAppendsToTheGivenBuffer) {
    Buffer *buffer = BufferFromString("pre:");
    XmlNode *element = XmlLeafCreate("a", "x");
    EXPECT_STREQ(XmlToStringRecursive(buffer, element), "pre:<a>x</a>");
    // A null node returns an empty string instead of the buffer's text, and leaves the buffer as
    // it was.
    EXPECT_STREQ(XmlToStringRecursive(buffer, nullptr), "");
    EXPECT_STREQ(buffer->buf, "pre:<a>x</a>");
    XmlNode *attribute = XmlAttributeCreate("n", "v");
    // Each writer adds to the end and returns the buffer from its start, so the expected strings
    // grow from call to call and the order of the calls matters.
    EXPECT_STREQ(XmlAttributeToString(buffer, attribute), "pre:<a>x</a> n=\"v\"");
    EXPECT_STREQ(XmlElementToString(buffer, element), "pre:<a>x</a> n=\"v\"<a>x</a>");
    BufferFree(buffer);
    XmlFree(element);
    XmlFree(attribute);
}

TEST(XmlToString, TaggedTextContentLeavesOutTheNodesOwnTags) {
    XmlNode *element = Element("a", {XmlTextCreate("x"), EmptyElement("b"), XmlTextCreate("y")});
    char *content = XmlGetTaggedTextContent(element);
    EXPECT_STREQ(content, "x<b/>y");
    // Unlike the text lent by XmlToString, this one belongs to the caller and has to be freed,
    // even when it is empty.
    free(content);
    XmlNode *childless = XmlElementCreate("c");
    content = XmlGetTaggedTextContent(childless);
    EXPECT_STREQ(content, "");
    free(content);
    XmlFree(element);
    XmlFree(childless);
}

/* A file whose last name component is long but valid is replaced like any other: the temporary
 * file's name is cut to leave room for its suffix. */
TEST(XmlSaveToFileLongName, FileWithALongNameIsReplaced) {
    const std::string directory = MakeTempDirectory("xmlprint_long.");
    ASSERT_FALSE(directory.empty());
    // Common Linux file systems allow 255 bytes in a name, so 250 leave room for just 5 more; a
    // longer suffix on the full name would fail.
    const std::string path = directory + "/" + std::string(250, 'k');
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("old", file);
    fclose(file);
    XmlNode *element = XmlElementCreate("a");
    XmlSaveToFile(element, path.c_str());
    XmlFree(element);
    file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char content[32] = {};
    // Reads up to 31 bytes although 8 are expected, so surplus content would show in the
    // comparison.
    const size_t got = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    EXPECT_EQ(std::string(content, got), "<a></a>\n");
    unlink(path.c_str());
    // rmdir succeeds only on an empty directory, so it also checks that no temporary file remains.
    EXPECT_EQ(rmdir(directory.c_str()), 0) << "a temporary file was left behind";
}

/* Saving through the writer: the file holds the tree and one line end. */
TEST(XmlSaveToFileLargeTree, SavedFileHoldsTheTreeAndOneLineEnd) {
    std::string expected = "<mem>";
    XmlNode *mem = XmlElementCreate("mem");
    // Tree and expected text grow together. Each sentence takes 53 characters plus the digits of
    // i, so the file passes one million bytes and cannot fit in a small buffer.
    for (int i = 0; i < 20000; i++) {
        XmlNode *sentence = XmlElementCreate("sentence");
        XmlAppendChild(sentence, XmlLeafCreate("value", ("line " + std::to_string(i)).c_str()));
        XmlAppendChild(sentence, XmlLeafCreate("occ", "1"));
        XmlAppendChild(mem, sentence);
        expected +=
            "<sentence><value>line " + std::to_string(i) + "</value><occ>1</occ></sentence>";
    }
    expected += "</mem>\n";
    char path[] = "/tmp/XmlPrintSaveXXXXXX";
    // mkstemp creates the file, so the save replaces an existing one. The descriptor is closed at
    // once because the save works by path.
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    EXPECT_EQ(XmlSaveToFile(mem, path), mem);
    const std::string text = ReadFile(path);
    unlink(path);
    EXPECT_EQ(text, expected);
    XmlFree(mem);
}
