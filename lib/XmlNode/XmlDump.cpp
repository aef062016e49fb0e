/*
 * XmlDump.cpp: the debugging dump of a tree on standard output.
 *
 * Each node goes on a line of its own, led by its kind and sub-kind codes and by one blank of
 * indentation per open element; an element's end tag gets a line of its own after its children.
 * The walk keeps the open elements on an explicit stack, so a deep tree costs no call depth. Tags
 * and text are written as stored, like the XML writers do.
 */
#include <stdio.h>

#include "Buffer.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Module state ========================================================================== */

Buffer *XmlDumpBufferIndent = nullptr;

/* ==== Private helpers ======================================================================= */

namespace {

/* An element of the dump whose children are being dumped. */
struct XmlDumpFrame {
    XmlNode *node;
    bool lineEnd; /* dumped by XmlDump, which ends its line after the end tag */
};

using XmlDumpStack = XmlNodeStack<XmlDumpFrame>;

/* Kinds the dump shows as elements: tags and their content, with the reserved codes. */
constexpr bool XmlDumpIsElementLike(int kind) {
    switch (kind) {
    case XmlKindElement:
    case XmlKindDocument:
    case XmlKindBeginElement:
    case XmlKindEndElement:
    case XmlKindRecord:
        return true;
    default:
        return kind >= XmlKindReservedFirst && kind <= XmlKindReservedLast;
    }
}

inline void XmlDumpPut(const char *text) {
    if (text != nullptr) {
        fputs(text, stdout);
    }
}

const char *XmlDumpIndent() {
    if (XmlDumpBufferIndent == nullptr) {
        XmlDumpBufferIndent = BufferCreate(10, 10);
    }
    return XmlDumpBufferIndent != nullptr ? XmlDumpBufferIndent->buf : "";
}

void XmlDumpEndTag(const XmlNode *x1) {
    fputs("</", stdout);
    XmlDumpPut(x1->name);
    fputc('>', stdout);
}

/* The element part of the dump up to its children; true when children follow (one more blank of
 * indentation, cursor on the first child). */
bool XmlDumpOpenElement(XmlNode *x1) {
    if (x1->nodeType == XmlKindEndElement) {
        XmlDumpEndTag(x1);
        return false;
    }
    fputc('<', stdout);
    XmlDumpPut(x1->name);
    if (x1->attributes != nullptr) {
        XmlListAttributesFilePrint(x1->attributes, stdout);
    }
    if (x1->nodeType == XmlKindElement && x1->subType == XmlElementKindEmpty) {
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
    XmlDumpEndTag(x1);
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
    if (XmlDumpIsElementLike(x1->nodeType)) {
        if (XmlDumpOpenElement(x1)) {
            return stack.Push({x1, true});
        }
    } else {
        switch (x1->nodeType) {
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

/* ==== Dump ================================================================================== */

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
