/*
 * XmlComment.cpp: comment and processing-instruction nodes and their writers.
 *
 * A comment (kind 8) is named by the constant "#comment" and owns a copy of its text, written
 * back between "<!--" and "-->" without padding. A processing instruction (kind 7) keeps the
 * caller's target and data strings as its name and value and never releases them.
 */
#include "XmlNode.h"

#include <stdlib.h>
#include <string.h>

#include "XmlNodePrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

constexpr char XmlCommentName[] = "#comment";

/* Text for a format: a missing string prints as nothing rather than through a null pointer. */
const char *XmlCommentShown(const char *text) {
    return text == nullptr ? "" : text;
}

} // namespace

/* ==== Comments ============================================================================== */

XmlNode *XmlCommentCreate(const char *str) {
    char *text = XmlNodeStrdup(XmlCommentShown(str)); // a null text makes an empty comment
    XmlNode *comment = XmlNodeCreate(XmlKindComment);
    if (comment == nullptr) {
        free(text);
        return nullptr;
    }
    comment->name = XmlNodeConstant(XmlCommentName);
    comment->value = text;
    comment->valueToFree = 1;
    return comment;
}

void XmlCommentFilePrint(XmlNode *n1, FILE *f1) {
    fprintf(f1, "<!--%s-->", XmlCommentShown(n1->value));
}

char *XmlCommentToString(Buffer *b1, XmlNode *c1) {
    BufferStrcat(b1, "<!--");
    BufferStrcat(b1, c1->value);
    BufferStrcat(b1, "-->");
    return b1->buf;
}

char *XmlCommentBufferCat(XmlNode *n1, Buffer *b1) {
    return XmlCommentToString(b1, n1);
}

/* ==== Processing instructions =============================================================== */

XmlNode *XmlProcessingInstructionCreate(const char *t1, const char *d1) {
    XmlNode *instruction = XmlNodeCreate(XmlKindProcessingInstruction);
    if (instruction != nullptr) {
        instruction->name = XmlNodeConstant(t1);
        instruction->value = XmlNodeConstant(d1);
    }
    return instruction;
}

void XmlProcessingInstructionFilePrint(XmlNode *x1, FILE *f1) {
    // An instruction without data is written as its target alone, "<?target?>".
    if (x1->value == nullptr) {
        fprintf(f1, "<?%s?>", XmlCommentShown(x1->name));
        return;
    }
    fprintf(f1, "<?%s %s?>", XmlCommentShown(x1->name), x1->value);
}
