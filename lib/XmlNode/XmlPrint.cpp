/*
 * XmlPrint.cpp: writing a tree back as XML text, onto a stream, into a file or into a buffer, and
 * the debugging dump.
 *
 * The written form is compact and unescaped: no declaration, no indentation, no line breaks
 * between nodes; names, values and text go out byte for byte as stored. Elements are written by
 * one loop over an explicit stack of open elements, each walked with its own cursor, so the cursor
 * effects are those of a recursive writer while the depth of the tree costs no call depth. Other
 * kinds are handed to their own writers. A missing (null) string is written as nothing.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "Buffer.h"
#include "Except.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Module state ========================================================================== */

Buffer *XmlToStringInternalBuffer = nullptr;
Buffer *XmlDumpBufferIndent = nullptr;

/* ==== Private helpers: streams ============================================================== */

namespace {

inline void XmlPrintPut(FILE *f1, const char *text) {
    if (text != nullptr) {
        fputs(text, f1);
    }
}

/* "<name" and the attribute list. */
void XmlPrintStartTag(XmlNode *e1, FILE *f1) {
    fputc('<', f1);
    XmlPrintPut(f1, e1->name);
    if (e1->attributes != nullptr) {
        XmlListAttributesFilePrint(e1->attributes, f1);
    }
}

void XmlPrintEndTag(const XmlNode *e1, FILE *f1) {
    fputs("</", f1);
    XmlPrintPut(f1, e1->name);
    fputc('>', f1);
}

/* Every kind but elements, as XmlFilePrint dispatches it. */
void XmlPrintOther(XmlNode *n1, FILE *f1) {
    switch (n1->nodeType) {
    case XmlKindAttribute:
        XmlAttributeFilePrint(n1, f1);
        break;
    case XmlKindText:
        XmlTextFilePrint(n1, f1);
        break;
    case XmlKindProcessingInstruction:
        XmlProcessingInstructionFilePrint(n1, f1);
        break;
    case XmlKindComment:
        XmlCommentFilePrint(n1, f1);
        break;
    case XmlKindDocument:
        XmlDocumentFilePrint(n1, f1);
        break;
    case XmlKindDocumentType:
        XmlDocumentTypeFilePrint(n1, f1);
        break;
    case XmlKindDocumentFragment:
        XmlDocumentFragmentFilePrint(n1, f1);
        break;
    case XmlKindListAttributes:
        XmlListAttributesFilePrint(n1, f1);
        break;
    case XmlKindContainer:
        XmlContainerFilePrint(n1, f1);
        break;
    case XmlKindRecord:
        XmlRecordFilePrint(n1, f1);
        break;
    default: /* begin and end tags of the parser, SGML nodes, unknown codes: nothing */
        break;
    }
}

/* Collects the bytes of a tree's text and hands them to the stream in large pieces, so that a
 * tree costs a few fwrite calls rather than a stream call per name and text. The bytes reach the
 * stream in the same order; a writer is flushed before anything else writes to the stream and
 * when it goes out of scope. */
class XmlPrintWriter {
  public:
    explicit XmlPrintWriter(FILE *file) : file_(file) {}
    ~XmlPrintWriter() { Flush(); }
    XmlPrintWriter(const XmlPrintWriter &) = delete;
    XmlPrintWriter &operator=(const XmlPrintWriter &) = delete;

    FILE *File() const { return file_; }
    void Put(char c) {
        if (used_ == kXmlPrintWriterBytes) {
            Flush();
        }
        bytes_[used_++] = c;
    }
    /* A missing (null) string is written as nothing. */
    void Put(const char *text) {
        if (text != nullptr) {
            Put(text, strlen(text));
        }
    }
    void Put(const char *text, size_t length) {
        if (length > kXmlPrintWriterBytes - used_) {
            Flush();
            if (length >= kXmlPrintWriterBytes) {
                fwrite(text, 1, length, file_);
                return;
            }
        }
        memcpy(bytes_ + used_, text, length);
        used_ += length;
    }
    void Flush() {
        if (used_ > 0) {
            fwrite(bytes_, 1, used_, file_);
            used_ = 0;
        }
    }

  private:
    /* Saving the 17 MB memory file (written, synced and renamed) took 0.100 s through a stream
     * call per piece, 0.075 s with 16 KB pieces and 0.065 s with 64 KB pieces. */
    static constexpr size_t kXmlPrintWriterBytes = 64 * 1024;

    FILE *file_;
    size_t used_ = 0;
    char bytes_[kXmlPrintWriterBytes];
};

/* A node that is neither an element nor a text, written by its own writer on the stream. */
void XmlPrintOtherThrough(XmlNode *n1, XmlPrintWriter &out) {
    out.Flush();
    if (n1->nodeType == XmlKindElement) {
        XmlElementFilePrint(n1, out.File());
    } else {
        XmlPrintOther(n1, out.File());
    }
}

/* XmlListAttributesFilePrint through the writer: each child as XmlFilePrint writes it. */
void XmlPrintAttributes(XmlNode *l1, XmlPrintWriter &out) {
    l1->nextNode = l1->firstChild;
    while (XmlNode *child = XmlNodeCursorNext(l1)) {
        if (child->nodeType == XmlKindAttribute) {
            out.Put(' ');
            out.Put(child->name);
            out.Put("=\"", 2);
            out.Put(child->value);
            out.Put('"');
        } else {
            XmlPrintOtherThrough(child, out);
        }
    }
}

/* Writes the start of an element; true when its children and end tag are still to be written
 * (its cursor then stands on its first child). */
bool XmlPrintOpenElement(XmlNode *e1, XmlPrintWriter &out) {
    out.Put('<');
    out.Put(e1->name);
    if (e1->attributes != nullptr) {
        XmlPrintAttributes(e1->attributes, out);
    }
    if (e1->subType == 2) {
        out.Put("/>", 2);
        return false;
    }
    out.Put('>');
    e1->nextNode = e1->firstChild;
    if (e1->nextNode != nullptr) {
        XmlNodePrefetchRecord(e1->nextNode); /* while the tag is written */
    }
    return true;
}

/* ==== Private helpers: strings ============================================================== */

/* One node whose children are being appended; elements also get their end tag. */
struct XmlStringFrame {
    XmlNode *node;
    bool endTag;
};

using XmlStringStack = XmlNodeStack<XmlStringFrame>;

/* Appends the part of x1 that comes before its children and pushes a frame when children (or an
 * end tag) follow. False when the walk must stop (the stack could not grow). */
bool XmlStringVisit(Buffer *b1, XmlNode *x1, XmlStringStack &stack) {
    /* A document is written as its first child only. */
    while (x1 != nullptr && x1->nodeType == XmlKindDocument) {
        x1 = x1->firstChild;
    }
    if (x1 == nullptr) {
        return true;
    }
    switch (x1->nodeType) {
    case XmlKindElement:
        BufferAddChar(b1, '<');
        BufferStrcat(b1, x1->name);
        if (x1->attributes != nullptr) {
            XmlListAttributesToString(b1, x1->attributes);
        }
        if (x1->subType == 2) {
            BufferStrcat(b1, "/>");
            return true;
        }
        BufferAddChar(b1, '>');
        x1->nextNode = x1->firstChild;
        return stack.Push({x1, true});
    case XmlKindAttribute:
        XmlAttributeToString(b1, x1);
        return true;
    case XmlKindText:
        BufferStrcat(b1, x1->value);
        return true;
    case XmlKindComment:
        XmlCommentToString(b1, x1);
        return true;
    case XmlKindDocumentFragment:
        x1->nextNode = x1->firstChild;
        return stack.Push({x1, false});
    case XmlKindListAttributes:
        XmlListAttributesToString(b1, x1);
        return true;
    case XmlKindRecord:
        XmlRecordToString(b1, x1);
        return true;
    default: /* processing instructions, document types, containers: no string form */
        return true;
    }
}

/* Appends x1 and everything below it. */
void XmlStringAppendTree(Buffer *b1, XmlNode *x1) {
    XmlStringStack stack;
    if (!XmlStringVisit(b1, x1, stack)) {
        return;
    }
    while (!stack.Empty()) {
        XmlStringFrame frame = stack.Top();
        XmlNode *child = XmlNextNode(frame.node);
        if (child == nullptr) {
            stack.Pop();
            if (frame.endTag) {
                BufferStrcat(b1, "</");
                BufferStrcat(b1, frame.node->name);
                BufferAddChar(b1, '>');
            }
        } else if (!XmlStringVisit(b1, child, stack)) {
            return;
        }
    }
}

/* ==== Private helpers: files ================================================================ */

/* The file that saving to `path` replaces: the path itself, or, along a chain of symbolic links,
 * the path they lead to (which need not exist yet). A heap string, or null on failure. */
char *XmlSaveResolveTarget(const char *path) {
    char *target = XmlNodeStrdup(path);
    for (int hops = 0; target != nullptr; hops++) {
        struct stat status;
        if (lstat(target, &status) != 0 || !S_ISLNK(status.st_mode)) {
            return target;
        }
        size_t capacity = status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 256;
        char *link = static_cast<char *>(malloc(capacity));
        ssize_t length = link != nullptr ? readlink(target, link, capacity) : -1;
        if (hops >= 40 || length < 0 || static_cast<size_t>(length) >= capacity) {
            const int error = hops >= 40 ? ELOOP : errno;
            free(link);
            free(target);
            errno = error;
            return nullptr;
        }
        link[length] = '\0';
        const char *slash = strrchr(target, '/');
        if (link[0] == '/' || slash == nullptr) {
            free(target);
            target = link;
            continue;
        }
        /* A relative link is read from the directory that holds the link. */
        size_t directoryLength = static_cast<size_t>(slash - target) + 1;
        char *joined =
            static_cast<char *>(malloc(directoryLength + static_cast<size_t>(length) + 1));
        if (joined != nullptr) {
            memcpy(joined, target, directoryLength);
            memcpy(joined + directoryLength, link, static_cast<size_t>(length) + 1);
        }
        free(link);
        free(target);
        target = joined;
    }
    return nullptr;
}

/* Writes the tree and the final line end; true when every byte reached the stream and, with a
 * descriptor to sync (not -1), the file's storage. */
bool XmlSaveWriteStream(XmlNode *x1, FILE *file, int syncDescriptor) {
    XmlFilePrint(x1, file);
    fputc('\n', file);
    if (ferror(file) || fflush(file) != 0) {
        return false;
    }
    return syncDescriptor < 0 || fsync(syncDescriptor) == 0;
}

#if defined(__linux__)
/* The stream of a durable save: plain writes on the descriptor that also set the disk going on
 * each stretch written, so that the closing fsync waits for the last one and the file's metadata
 * instead of the whole file (the 17 MB memory file: its fsync 30 ms without, 22 ms with). */
struct XmlSaveSink {
    int descriptor;
    off_t written = 0;
    off_t started = 0; /* bytes already handed to the disk */
};

constexpr off_t kXmlSaveSinkStretch = 1 << 20;

ssize_t XmlSaveSinkWrite(void *cookie, const char *bytes, size_t size) {
    auto *sink = static_cast<XmlSaveSink *>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(sink->descriptor, bytes + done, size - done);
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            /* Short of the whole: the stream marks itself in error, and the save fails. */
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(wrote);
    }
    sink->written += static_cast<off_t>(done);
    if (sink->written - sink->started >= kXmlSaveSinkStretch) {
        /* Only a head start: the fsync at the end still decides whether the save holds. */
        sync_file_range(sink->descriptor, sink->started, sink->written - sink->started,
                        SYNC_FILE_RANGE_WRITE);
        sink->started = sink->written;
    }
    return static_cast<ssize_t>(done);
}

int XmlSaveSinkClose(void *cookie) {
    return close(static_cast<XmlSaveSink *>(cookie)->descriptor);
}

/* A write stream on `descriptor`, which it closes; null when none can be made. */
FILE *XmlSaveOpenDurable(int descriptor, XmlSaveSink &sink) {
    sink.descriptor = descriptor;
    const cookie_io_functions_t functions{nullptr, XmlSaveSinkWrite, nullptr, XmlSaveSinkClose};
    return fopencookie(&sink, "w", functions);
}
#else
struct XmlSaveSink {};

FILE *XmlSaveOpenDurable(int descriptor, XmlSaveSink &) {
    return fdopen(descriptor, "w");
}
#endif

/* Writes into a temporary file beside `target` and renames it over `target` only once the whole
 * text is written, flushed and closed; on failure the temporary file is removed and the old file
 * stays as it was. The new file gets the old file's permission bits (0666 less the umask for a
 * new file) and, where allowed, its owner. Files that are not regular (devices, pipes) are written
 * in place. */
bool XmlSaveReplace(XmlNode *x1, const char *target) {
    struct stat status;
    bool exists = stat(target, &status) == 0;
    if (exists && access(target, W_OK) != 0) {
        return false;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        FILE *file = fopen(target, "w");
        if (file == nullptr) {
            return false;
        }
        bool written = XmlSaveWriteStream(x1, file, -1);
        return fclose(file) == 0 && written;
    }
    mode_t mode;
    if (exists) {
        mode = status.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    static constexpr char suffix[] = ".XXXXXX";
    size_t targetLength = strlen(target);
    char *temporary = static_cast<char *>(malloc(targetLength + sizeof suffix));
    if (temporary == nullptr) {
        return false;
    }
    // The temporary file is the target's name and a random suffix, in the target's directory; a
    // last name component too long to take the suffix is cut first.
    const char *slash = strrchr(target, '/');
    const size_t baseStart = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
    constexpr size_t baseLimit = NAME_MAX - (sizeof suffix - 1);
    const size_t kept = baseStart + std::min(targetLength - baseStart, baseLimit);
    memcpy(temporary, target, kept);
    memcpy(temporary + kept, suffix, sizeof suffix);
    int descriptor = mkstemp(temporary);
    if (descriptor < 0) {
        free(temporary);
        return false;
    }
    if (exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
        /* Keep the old owner where the system lets us; a file we cannot give away stays ours. */
        [[maybe_unused]] int kept = fchown(descriptor, status.st_uid, status.st_gid);
    }
    XmlSaveSink sink;
    FILE *file = fchmod(descriptor, mode) == 0 ? XmlSaveOpenDurable(descriptor, sink) : nullptr;
    bool saved = false;
    if (file == nullptr) {
        close(descriptor);
    } else {
        bool written = XmlSaveWriteStream(x1, file, descriptor);
        saved = fclose(file) == 0 && written && rename(temporary, target) == 0;
    }
    const int error = errno; // the failure's reason, kept over the clean-up
    if (!saved) {
        unlink(temporary);
    }
    free(temporary);
    errno = error;
    return saved;
}

} // namespace

/* ==== Writing onto streams ================================================================== */

void XmlFilePrint(XmlNode *n1, FILE *f1) {
    if (n1 == nullptr || f1 == nullptr) {
        return;
    }
    if (n1->nodeType == XmlKindElement) {
        XmlElementFilePrint(n1, f1);
    } else {
        XmlPrintOther(n1, f1);
    }
}

void XmlElementFilePrint(XmlNode *e1, FILE *f1) {
    if (e1 == nullptr || f1 == nullptr) {
        return;
    }
    XmlPrintWriter out(f1);
    if (!XmlPrintOpenElement(e1, out)) {
        return;
    }
    XmlNodeStack<XmlNode *> open; /* elements whose end tags are still due, innermost on top */
    if (!open.Push(e1)) {
        return;
    }
    while (!open.Empty()) {
        XmlNode *element = open.Top();
        XmlNode *child = XmlNodeCursorNext(element);
        if (child == nullptr) {
            out.Put("</", 2);
            out.Put(element->name);
            out.Put('>');
            open.Pop();
        } else if (child->nodeType == XmlKindText) {
            out.Put(child->value);
        } else if (child->nodeType != XmlKindElement) {
            XmlPrintOtherThrough(child, out);
        } else if (XmlPrintOpenElement(child, out) && !open.Push(child)) {
            return;
        }
    }
}

void XmlAttributeFilePrint(XmlNode *a1, FILE *f1) {
    if (a1 == nullptr || f1 == nullptr) {
        return;
    }
    fputc(' ', f1);
    XmlPrintPut(f1, a1->name);
    fputs("=\"", f1);
    XmlPrintPut(f1, a1->value);
    fputc('"', f1);
}

void XmlListAttributesFilePrint(XmlNode *l1, FILE *f1) {
    if (l1 == nullptr || f1 == nullptr) {
        return;
    }
    l1->nextNode = l1->firstChild;
    for (XmlNode *child; (child = XmlNextNode(l1)) != nullptr;) {
        XmlFilePrint(child, f1);
    }
}

void XmlTextFilePrint(XmlNode *t1, FILE *f1) {
    if (t1 != nullptr && f1 != nullptr) {
        XmlPrintPut(f1, t1->value);
    }
}

/* ==== Writing into a file =================================================================== */

int XmlSaveToFileChecked(XmlNode *x1, const char *s1) {
    if (s1 == nullptr) {
        errno = EINVAL;
        return -1;
    }
    char *target = XmlSaveResolveTarget(s1);
    const bool saved = target != nullptr && XmlSaveReplace(x1, target);
    const int error = errno;
    free(target);
    errno = error;
    return saved ? 0 : -1;
}

XmlNode *XmlSaveToFile(XmlNode *x1, const char *s1) {
    if (XmlSaveToFileChecked(x1, s1) != 0) {
        ExceptSetError("XmlSaveToFile", "NF", "file ", s1 != nullptr ? s1 : "", "not fit", 2);
        exit(1);
    }
    return x1;
}

/* ==== Writing into buffers ================================================================== */

char *XmlToString(XmlNode *x1) {
    if (XmlToStringInternalBuffer == nullptr) {
        XmlToStringInternalBuffer = BufferCreate(50, 50);
        if (XmlToStringInternalBuffer == nullptr) {
            return XmlNodeConstant("");
        }
    }
    BufferReset(XmlToStringInternalBuffer);
    return XmlToStringRecursive(XmlToStringInternalBuffer, x1);
}

char *XmlToStringRecursive(Buffer *b1, XmlNode *x1) {
    /* A document stands for its first child, so an empty one is a null node here. */
    while (x1 != nullptr && x1->nodeType == XmlKindDocument) {
        x1 = x1->firstChild;
    }
    if (x1 == nullptr || b1 == nullptr) {
        return XmlNodeConstant("");
    }
    XmlStringAppendTree(b1, x1);
    return b1->buf;
}

char *XmlElementToString(Buffer *b1, XmlNode *e1) {
    return XmlToStringRecursive(b1, e1);
}

char *XmlAttributeToString(Buffer *b1, XmlNode *a1) {
    if (b1 == nullptr) {
        return XmlNodeConstant("");
    }
    if (a1 == nullptr) {
        return b1->buf;
    }
    BufferAddChar(b1, ' ');
    BufferStrcat(b1, a1->name);
    BufferStrcat(b1, "=\"");
    BufferStrcat(b1, a1->value);
    BufferAddChar(b1, '"');
    return b1->buf;
}

char *XmlListAttributesToString(Buffer *b1, XmlNode *l1) {
    if (b1 == nullptr) {
        return XmlNodeConstant("");
    }
    if (l1 == nullptr) {
        return b1->buf;
    }
    l1->nextNode = l1->firstChild;
    for (XmlNode *child; (child = XmlNextNode(l1)) != nullptr;) {
        XmlAttributeToString(b1, child);
    }
    return b1->buf;
}

char *XmlGetTaggedTextContent(XmlNode *node) {
    Buffer *content = BufferCreate(10, 10);
    if (content == nullptr) {
        return nullptr;
    }
    if (node != nullptr) {
        node->nextNode = node->firstChild;
        for (XmlNode *child; (child = XmlNextNode(node)) != nullptr;) {
            BufferStrcat(content, XmlToString(child));
        }
    }
    char *result = BufferSave(content);
    BufferFree(content);
    return result;
}

/* ==== Debugging dump ======================================================================== */

namespace {

/* An element of the dump whose children are being dumped. */
struct XmlDumpFrame {
    XmlNode *node;
    bool lineEnd; /* dumped by XmlDump, which ends its line after the end tag */
};

using XmlDumpStack = XmlNodeStack<XmlDumpFrame>;

const char *XmlDumpIndent() {
    if (XmlDumpBufferIndent == nullptr) {
        XmlDumpBufferIndent = BufferCreate(10, 10);
    }
    return XmlDumpBufferIndent != nullptr ? XmlDumpBufferIndent->buf : "";
}

/* The element part of the dump up to its children; true when children follow (one more blank of
 * indentation, cursor on the first child). */
bool XmlDumpOpenElement(XmlNode *x1) {
    if (x1->nodeType == XmlKindEndElement) {
        XmlPrintEndTag(x1, stdout);
        return false;
    }
    XmlPrintStartTag(x1, stdout);
    if (x1->nodeType == XmlKindElement && x1->subType == 2) {
        fputs("/>", stdout);
        return false;
    }
    fputc('>', stdout);
    if (x1->firstChild == nullptr) {
        fputs(" no child ", stdout);
        return false;
    }
    XmlDumpIndent();
    if (XmlDumpBufferIndent != nullptr) {
        BufferAddChar(XmlDumpBufferIndent, ' ');
    }
    x1->nextNode = x1->firstChild;
    return true;
}

/* The indentation, written with its known length: a deep dump writes it on every line. */
void XmlDumpWriteIndent() {
    XmlDumpIndent();
    if (XmlDumpBufferIndent != nullptr) {
        fwrite(XmlDumpBufferIndent->buf, 1, static_cast<size_t>(XmlDumpBufferIndent->length),
               stdout);
    }
}

void XmlDumpCloseElement(const XmlNode *x1) {
    if (XmlDumpBufferIndent != nullptr) {
        BufferTailCut(XmlDumpBufferIndent, 1);
    }
    fputs("      ", stdout);
    XmlDumpWriteIndent();
    XmlPrintEndTag(x1, stdout);
}

/* One node as XmlDump writes it; an element with children is left open on the stack. */
bool XmlDumpVisit(XmlNode *x1, XmlDumpStack &stack) {
    if (x1->nodeType <= 9) {
        fputc(' ', stdout);
    }
    printf("%d:%d ", x1->nodeType, x1->subType);
    XmlDumpWriteIndent();
    if (x1->subType <= 9) {
        fputc(' ', stdout);
    }
    switch (x1->nodeType) {
    case XmlKindElement:
    case XmlKindDocument:
    case XmlKindBeginElement:
    case XmlKindEndElement:
    case XmlKindRecord:
    case 23:
    case 24:
    case 25:
        if (XmlDumpOpenElement(x1)) {
            return stack.Push({x1, true});
        }
        break;
    case XmlKindText:
        XmlTextFilePrint(x1, stdout);
        break;
    case XmlKindProcessingInstruction:
        XmlProcessingInstructionFilePrint(x1, stdout);
        break;
    case XmlKindComment:
        XmlCommentFilePrint(x1, stdout);
        break;
    case XmlKindContainer:
        XmlContainerDump(x1);
        break;
    default:
        break;
    }
    fputc('\n', stdout);
    return true;
}

/* Dumps the children of the open elements, each child on a line of its own. */
void XmlDumpRun(XmlDumpStack &stack) {
    while (!stack.Empty()) {
        XmlDumpFrame frame = stack.Top();
        XmlNode *child = XmlNextNode(frame.node);
        if (child != nullptr) {
            fputc('\n', stdout);
            if (!XmlDumpVisit(child, stack)) {
                return;
            }
            continue;
        }
        stack.Pop();
        XmlDumpCloseElement(frame.node);
        if (frame.lineEnd) {
            fputc('\n', stdout);
        }
    }
}

} // namespace

void XmlDump(XmlNode *x1) {
    XmlDumpIndent();
    if (x1 == nullptr) {
        XmlInternalDump();
        return;
    }
    XmlDumpStack stack;
    if (XmlDumpVisit(x1, stack)) {
        XmlDumpRun(stack);
    }
}

void XmlElementDump(XmlNode *x1) {
    if (x1 == nullptr) {
        return;
    }
    XmlDumpStack stack;
    if (XmlDumpOpenElement(x1) && stack.Push({x1, false})) {
        XmlDumpRun(stack);
    }
}
