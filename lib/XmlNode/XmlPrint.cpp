/*
 * XmlPrint.cpp: writing a tree back as XML text, onto a stream, into a file or into a buffer.
 *
 * The written form is compact and unescaped: no declaration, no indentation, no line breaks
 * between nodes; names, values and text go out byte for byte as stored. Elements are written by
 * one loop over an explicit stack of open elements, each walked with its own cursor, so the cursor
 * effects are those of a recursive writer while the depth of the tree costs no call depth. Other
 * kinds are handed to their own writers. A missing (null) string is written as nothing. Files are
 * replaced through the durable stream of SeltoFile.h; the debugging dump is in XmlDump.cpp.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Buffer.h"
#include "Except.h"
#include "SeltoFile.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Module state ========================================================================== */

Buffer *XmlToStringInternalBuffer = nullptr;

/* ==== Private helpers: streams ============================================================== */

namespace {

inline void XmlPrintPut(FILE *f1, const char *text) {
    if (text != nullptr) {
        fputs(text, f1);
    }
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
 * tree costs a few fwrite calls rather than a stream call per name and text. The stream is a
 * standard one or a durable one (whose own buffer then takes the pieces). The bytes reach the
 * stream in the same order; a writer is flushed before anything else writes to the stream and
 * when it goes out of scope. */
class XmlPrintWriter {
  public:
    explicit XmlPrintWriter(FILE *file) : file_(file) {}
    explicit XmlPrintWriter(SeltoFile *durable) : durable_(durable) {}
    ~XmlPrintWriter() { Flush(); }
    XmlPrintWriter(const XmlPrintWriter &) = delete;
    XmlPrintWriter &operator=(const XmlPrintWriter &) = delete;

    /* The standard stream, for the writers of other kinds; the writer must be flushed first. */
    FILE *File() const { return durable_ != nullptr ? SeltoFileStream(durable_) : file_; }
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
                Hand(text, length);
                return;
            }
        }
        memcpy(bytes_ + used_, text, length);
        used_ += length;
    }
    void Flush() {
        if (used_ > 0) {
            Hand(bytes_, used_);
            used_ = 0;
        }
    }

  private:
    void Hand(const char *bytes, size_t length) {
        if (durable_ != nullptr) {
            SeltoFileWrite(durable_, bytes, length);
        } else {
            fwrite(bytes, 1, length, file_);
        }
    }

    /* Saving the 17 MB memory file (written, synced and renamed) took 0.100 s through a stream
     * call per piece, 0.075 s with 16 KB pieces and 0.065 s with 64 KB pieces. */
    static constexpr size_t kXmlPrintWriterBytes = 64 * 1024;

    FILE *file_ = nullptr;
    SeltoFile *durable_ = nullptr;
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
    if (e1->subType == XmlElementKindEmpty) {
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

/* Writes the element e1 with everything below it through `out`. */
void XmlPrintElement(XmlNode *e1, XmlPrintWriter &out) {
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
        if (x1->subType == XmlElementKindEmpty) {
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
    XmlPrintElement(e1, out);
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

/* Saving the 100,000-sentence memory, its 100,000 reply lists written this way between the
 * pieces of its markup, took 25 ms on tmpfs, against 29 ms with XmlFilePrint onto the standard
 * stream (best of 25 saves each). */
void XmlSeltoFilePrint(XmlNode *n1, SeltoFile *out) {
    if (n1 == nullptr || out == nullptr) {
        return;
    }
    if (n1->nodeType == XmlKindElement) {
        XmlPrintWriter writer(out);
        XmlPrintElement(n1, writer);
    } else if (n1->nodeType == XmlKindText) {
        SeltoFilePuts(out, n1->value);
    } else {
        XmlPrintOther(n1, SeltoFileStream(out));
    }
}

/* ==== Writing into a file =================================================================== */

XmlNode *XmlSaveToFile(XmlNode *x1, const char *s1) {
    SeltoFile *out = SeltoFileOpen(s1);
    if (out != nullptr) {
        XmlFilePrint(x1, SeltoFileStream(out));
        SeltoFileWrite(out, "\n", 1);
    }
    if (out == nullptr || SeltoFileCommit(out) != 0) {
        XmlSaveToFileFailed(s1);
    }
    return x1;
}

void XmlSaveToFileFailed(const char *s1) {
    ExceptSetError("XmlSaveToFile", "NF", "file ", s1 != nullptr ? s1 : "", "not fit", 2);
    exit(1);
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
