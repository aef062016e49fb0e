/*
 * TestSupport.h: small helpers shared by the test suites: streams over texts, capture of what a
 * writer prints (on a memory stream or on a temporary file), a stream reader fixture, whole-file
 * reads and writes, scratch directories, elements built with their children, the check of one
 * recorded report, a free list set aside for a test, and an allocator that fails on request with
 * the check of a creator whose string copy fails.
 *
 * The failing allocator replaces malloc for the whole test program, so it is only compiled in a
 * test file that defines TEST_SUPPORT_WITH_FAILING_MALLOC before including this header, and only
 * where it can work (glibc, no address or thread sanitizer): TEST_SUPPORT_CAN_FAIL_MALLOC is
 * then 1.
 */
#ifndef SELTO_TESTS_TESTSUPPORT_H
#define SELTO_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "BufferParser.h"
#include "ExceptRecorder.h"
#include "XmlNode.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TEST_SUPPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TEST_SUPPORT_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TEST_SUPPORT_SANITIZED)
#define TEST_SUPPORT_CAN_FAIL_MALLOC 1
#else
#define TEST_SUPPORT_CAN_FAIL_MALLOC 0
#endif

/* The failing allocator's state: after `mallocsBeforeFailure` successful calls, the next
 * `failingMallocs` calls give null; both zero means malloc never fails. */
inline int mallocsBeforeFailure = 0;
inline int failingMallocs = 0;
/* Only requests of at least this many bytes are counted and made to fail. */
inline size_t failingMallocMinimum = 0;

#if defined(TEST_SUPPORT_WITH_FAILING_MALLOC) && TEST_SUPPORT_CAN_FAIL_MALLOC
extern "C" void *__libc_malloc(size_t size);
/* The program's malloc: the C library's, except for the failures asked for above. */
extern "C" void *malloc(size_t size) {
    if (size < failingMallocMinimum) {
        return __libc_malloc(size);
    }
    if (mallocsBeforeFailure > 0) {
        mallocsBeforeFailure--;
    } else if (failingMallocs > 0) {
        failingMallocs--;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

/* Makes the (skip + 1)-th allocation from now fail, once. */
inline void FailAllocationAfter(int skip) {
    mallocsBeforeFailure = skip;
    failingMallocs = 1;
}

/* Makes the (skip + 1)-th allocation of at least `minimum` bytes from now fail, once. */
inline void FailLargeAllocationAfter(int skip, size_t minimum) {
    FailAllocationAfter(skip);
    failingMallocMinimum = minimum;
}
/* Makes the next `count` allocations from now fail. */
inline void FailAllocations(int count) {
    mallocsBeforeFailure = 0;
    failingMallocs = count;
}

/* Lets every allocation succeed again. */
inline void StopFailingAllocations() {
    mallocsBeforeFailure = 0;
    failingMallocs = 0;
    failingMallocMinimum = 0;
}

/* A temporary-file stream holding `text`, rewound to its start (null stream: a failed EXPECT). */
inline FILE *RewoundTempStream(const std::string &text) {
    FILE *stream = tmpfile();
    EXPECT_NE(stream, nullptr);
    fwrite(text.data(), 1, text.size(), stream);
    rewind(stream);
    return stream;
}

/* A fresh stream reader for each test, fed from temporary files. */
struct StreamReaderFixture : testing::Test {
    BufferParser *reader = BufferParserCreate();
    void SetUp() override { ASSERT_NE(reader, nullptr); }
    void TearDown() override { BufferParserFree(reader); }
    /* Makes `text` the reader's input (a temporary file, so that every text, the empty one
     * included, gives a real stream the reader may close); the reader. */
    BufferParser *Feed(const std::string &text) {
        BufferParserSetFile(reader, RewoundTempStream(text));
        return reader;
    }
};

/* A read-only stream over `text`, which must outlive it (/dev/null for the empty text, which
 * fmemopen refuses). */
inline FILE *ReadStreamOver(std::string &text) {
    return text.empty() ? fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
}

/* What `print(FILE *)` writes on a stream, as a string. */
template <typename Print> std::string PrintedOnStream(Print print) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    print(stream);
    fclose(stream);
    std::string printed(text, size);
    free(text);
    return printed;
}

/* What `write(FILE *)` puts on a temporary file's stream (a real file, unlike PrintedOnStream's
 * memory stream), read back from its start; empty when no temporary file can be made. */
template <typename Write> std::string WrittenToTempFile(Write write) {
    FILE *stream = tmpfile();
    if (stream == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    write(stream);
    fflush(stream);
    rewind(stream);
    std::string text;
    for (int c; (c = getc(stream)) != EOF;) {
        text += static_cast<char>(c);
    }
    fclose(stream);
    return text;
}

/* What the node writer `print` writes for `node`, as a string. */
inline std::string WrittenBy(void (*print)(XmlNode *, FILE *), XmlNode *node) {
    return PrintedOnStream([print, node](FILE *stream) { print(node, stream); });
}

/* What `action()` writes on standard output, stdio buffers flushed before and after. */
template <typename Action> std::string CapturedStdout(Action action) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

/* What `action()` writes on standard error. */
template <typename Action> std::string CapturedStderr(Action action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

/* The bytes of the file at `path` (empty when it cannot be read). */
inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Replaces the file at `path` with `bytes`. */
inline void WriteWholeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/* A new directory /tmp/<prefix>XXXXXX made with mkdtemp; empty when it could not be made. */
inline std::string MakeTempDirectory(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

/* Removes `directory` and everything in it; the status of the removing command (0: done). */
inline int RemoveDirectoryTree(const std::string &directory) {
    const std::string command = "rm -rf '" + directory + "'";
    return system(command.c_str());
}

/* True when the lines appear in `text` in this order. */
inline bool InOrder(const std::string &text, const std::vector<std::string> &lines) {
    size_t from = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find(line, from);
        if (found == std::string::npos) {
            return false;
        }
        from = found + line.size();
    }
    return true;
}

/* A new element tagged `tag` with `children` appended in order. */
inline XmlNode *Element(const char *tag, std::initializer_list<XmlNode *> children = {}) {
    XmlNode *element = XmlElementCreate(tag);
    for (XmlNode *child : children) {
        XmlAppendChild(element, child);
    }
    return element;
}

/* Checks every field of one recorded report. */
inline void ExpectReport(const ExceptReport &report, const char *module, const char *code,
                         const char *messBegin, const char *messParam, const char *messEnd,
                         int level) {
    EXPECT_EQ(report.module, module);
    EXPECT_EQ(report.code, code);
    EXPECT_EQ(report.messBegin, messBegin);
    EXPECT_EQ(report.messParam, messParam);
    EXPECT_EQ(report.messEnd, messEnd);
    EXPECT_EQ(report.level, level);
}

/* Runs `create("text")` with a record waiting on the free list and the string copy failing:
 * exactly the memory report is made and a node of `kind` still comes back. Needs the failing
 * allocator. */
inline void ExpectFailedCopyReported(XmlNode *(*create)(const char *), int kind) {
    XmlFree(XmlElementCreate("warm"));
    ExceptRecorder recorder;
    failingMallocs = 1;
    XmlNode *node = create("text");
    failingMallocs = 0;
    ASSERT_EQ(recorder.reports().size(), 1U);
    ExpectReport(recorder.reports()[0], "XmlNode", "MA", "memory allocation failed", "", "", 2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->nodeType, kind);
    XmlFree(node);
}

/* Empties a node free list (linked through nextSibling) for the life of the object, so that
 * records come from the heap, and puts the saved records back in front of it afterwards. */
template <typename Node> class FreeListAside {
  public:
    explicit FreeListAside(Node *&head) : head_(head), saved_(head) { head_ = nullptr; }
    ~FreeListAside() {
        Node *tail = saved_;
        if (tail == nullptr) {
            return;
        }
        while (tail->nextSibling != nullptr) {
            tail = tail->nextSibling;
        }
        tail->nextSibling = head_;
        head_ = saved_;
    }
    FreeListAside(const FreeListAside &) = delete;
    FreeListAside &operator=(const FreeListAside &) = delete;

  private:
    Node *&head_;
    Node *saved_;
};

#endif
