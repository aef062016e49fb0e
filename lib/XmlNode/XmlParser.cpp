/*
 * XmlParser.cpp: the XML tree parser.
 *
 * One pass over a NUL-terminated text held in memory, with raw pointers and a 256-entry class
 * table; the text is never copied whole. Names and values are gathered into the parser's two
 * scratch buffers and copied by the node creators. Element nesting is read with a loop over the
 * chain of open elements (each one is the last child of the one before), not with a call per
 * level, so any depth costs no stack.
 *
 * No step moves the cursor past the NUL that ends the text.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Except.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Process-wide state ==================================================================== */

XmlParser *XmlImplicitParser = nullptr;

/* ==== Character classes ===================================================================== */

namespace {

constexpr const char *kModule = "XmlParser";

enum : uint8_t {
    kNameStop = 1 << 0,  /* ends a name: NUL, space, '/', '=', '>', '?' */
    kWhite = 1 << 1,     /* skipped around attributes: space, tab, line feed, carriage return */
    kValueStop = 1 << 2, /* may end an unquoted value: NUL, space, '>', '/' */
    kLetter = 1 << 3,    /* ASCII letter: starts an attribute after a value-less one */
};

struct XmlParserClassTable {
    uint8_t bits[256] = {};
    /* Marks every character of `chars` (a NUL is marked separately, as the end of the text). */
    constexpr void Mark(const char *chars, uint8_t classBits) {
        for (; *chars != '\0'; chars++) {
            bits[static_cast<unsigned char>(*chars)] |= classBits;
        }
    }
};

constexpr XmlParserClassTable kXmlParserClass = [] {
    XmlParserClassTable table;
    table.Mark(" /=>?", kNameStop);
    table.Mark(" \t\n\r", kWhite);
    table.Mark(" >/", kValueStop);
    table.Mark("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", kLetter);
    table.bits[0] = kNameStop | kValueStop;
    return table;
}();

inline bool XmlParserIs(char c, uint8_t classBits) {
    return (kXmlParserClass.bits[static_cast<unsigned char>(c)] & classBits) != 0;
}

/* ==== Shared names and counts =============================================================== */

/*
 * A document repeats a few tag names and small counts over and over: a memory file of 1,000,000
 * sentences has 5,000,000 elements with one of 8 names and 1,700,000 texts "1" to "99". The
 * parser's elements and texts point at one shared copy of such strings, not owned (the name and
 * value flags say so, as for any constant string), instead of a heap copy each: 7,000,000 heap
 * requests and as many releases less, and 200 MB less at the peak of loading that file. The
 * shared names live as long as the process; they are never written through.
 */
constexpr size_t kSharedNameLongest = 31; /* longer tags get a copy of their own */
constexpr int kSharedNameCount = 64;      /* tags past the first 64 distinct ones too */

struct XmlParserSharedEntry {
    const char *text;
    size_t length;
};
XmlParserSharedEntry XmlParserSharedNames[kSharedNameCount];
int XmlParserSharedNameCount = 0;

/* The shared copy of the tag of `length` bytes at `name`, made at its first use; null when the
 * tag is not shared (too long, the table full, or no memory for the copy). */
const char *XmlParserSharedName(const char *name, size_t length) {
    if (length == 0 || length > kSharedNameLongest) {
        return nullptr;
    }
    for (int i = 0; i < XmlParserSharedNameCount; ++i) {
        const XmlParserSharedEntry &shared = XmlParserSharedNames[i];
        if (shared.length == length && shared.text[0] == name[0] &&
            memcmp(shared.text, name, length) == 0) {
            return shared.text;
        }
    }
    if (XmlParserSharedNameCount == kSharedNameCount) {
        return nullptr;
    }
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        return nullptr; /* the element gets a copy of its own, whose failure is reported */
    }
    memcpy(copy, name, length);
    copy[length] = '\0';
    XmlParserSharedNames[XmlParserSharedNameCount++] = {copy, length};
    return copy;
}

/* "0" to "99" as constant strings, for the texts that are exactly one of them. */
constexpr struct XmlParserCountTexts {
    char texts[100][3] = {};
    constexpr XmlParserCountTexts() {
        for (int n = 0; n < 100; ++n) {
            texts[n][0] = static_cast<char>(n < 10 ? '0' + n : '0' + n / 10);
            texts[n][1] = static_cast<char>(n < 10 ? '\0' : '0' + n % 10);
        }
    }
} kXmlParserCountTexts;

/* The constant copy of the text of `length` bytes at `text` when it is a count from 0 to 99 in
 * its plain decimal form, else null. */
const char *XmlParserSharedCount(const char *text, size_t length) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (length == 1 && digit(text[0])) {
        return kXmlParserCountTexts.texts[text[0] - '0'];
    }
    if (length == 2 && text[0] >= '1' && text[0] <= '9' && digit(text[1])) {
        return kXmlParserCountTexts.texts[(text[0] - '0') * 10 + (text[1] - '0')];
    }
    return nullptr;
}

/* An ordinary element named `tag`, sharing the name when it is a shared one (as
 * XmlElementCreateSized otherwise); null when no record can be had. */
XmlNode *XmlParserElement(const char *tag, size_t length) {
    const char *shared = XmlParserSharedName(tag, length);
    if (shared == nullptr) {
        return XmlElementCreateSized(tag, length);
    }
    XmlNode *element = XmlNodeCreate(XmlKindElement);
    if (element != nullptr) {
        element->name = XmlNodeConstant(shared);
        element->subType = 1;
    }
    return element;
}

/* A text node holding the `length` bytes at `text`, sharing a constant count (as
 * XmlTextCreateSized otherwise). */
XmlText *XmlParserText(const char *text, size_t length) {
    const char *shared = XmlParserSharedCount(text, length);
    if (shared == nullptr) {
        return XmlTextCreateSized(text, length);
    }
    XmlNode *node = XmlNodeCreate(XmlKindText);
    if (node != nullptr) {
        node->name = XmlNodeConstant("#text");
        node->value = XmlNodeConstant(shared);
    }
    return node;
}

/* ==== Private helpers ======================================================================= */

/* Variable pieces of the latest report, kept so that the error record can point at them after
 * the nodes or buffers they came from have changed; valid until the next such report. */
Buffer *XmlParserReportParam = nullptr;
Buffer *XmlParserReportEnd = nullptr;

/* `prefix` followed by `text` cut to `limit` bytes, copied into `*slot` (created on first use). */
const char *XmlParserKeep(Buffer **slot, const char *prefix, const char *text, size_t limit) {
    if (*slot == nullptr) {
        *slot = BufferCreate(64, 64);
        if (*slot == nullptr) {
            return "";
        }
    }
    BufferStrcpy(*slot, prefix);
    if (text != nullptr) {
        BufferStrncat(*slot, text, static_cast<int32_t>(limit < INT32_MAX ? limit : INT32_MAX));
    }
    return (*slot)->buf;
}

const char *XmlParserKeepParam(const char *text, size_t limit = SIZE_MAX) {
    return XmlParserKeep(&XmlParserReportParam, "", text, limit);
}

void XmlParserReport(const char *code, const char *messBegin, const char *messParam = "",
                     const char *messEnd = "", int level = 2) {
    ExceptSetError(kModule, code, messBegin, messParam, messEnd, level);
}

/* True at the end of the text (or once a text run has used it up). */
inline bool XmlParserAtEnd(const XmlParser *parser) {
    return parser->nextStr == nullptr || *parser->nextStr == '\0';
}

/* Moves the cursor `count` characters on, stopping at the end of the text. */
inline void XmlParserSkip(XmlParser *parser, size_t count) {
    while (count-- > 0 && *parser->nextStr != '\0') {
        parser->nextStr++;
    }
}

inline void XmlParserSkipWhite(XmlParser *parser) {
    while (XmlParserIs(*parser->nextStr, kWhite)) {
        parser->nextStr++;
    }
}

/* Makes the text of `buffer` the `length` bytes at `start` (no NUL among them). A text that fits
 * is copied in place; a longer one grows the buffer by its steps, as appending would. */
inline char *XmlParserSetText(Buffer *buffer, const char *start, size_t length) {
    if (length < static_cast<size_t>(buffer->size)) {
        memmove(buffer->buf, start, length);
        buffer->buf[length] = '\0';
        buffer->length = static_cast<int32_t>(length);
        return buffer->buf;
    }
    BufferReset(buffer);
    BufferStrncat(buffer, start, static_cast<int32_t>(length < INT32_MAX ? length : INT32_MAX));
    return buffer->buf;
}

/* The end of the name that begins at `start`: its first stop character. */
inline const char *XmlParserNameEnd(const char *start) {
    const char *end = start;
    while (!XmlParserIs(*end, kNameStop)) {
        end++;
    }
    return end;
}

/* XmlParserGetName, also giving where the name lies in the text: null (cursor unchanged) at the
 * end of the text with nothing read. */
const char *XmlParserScanName(XmlParser *parser, size_t *length) {
    if (parser->nextStr == nullptr) {
        return nullptr;
    }
    const char *start = parser->nextStr;
    const char *end = XmlParserNameEnd(start);
    if (end == start && *end == '\0') {
        return nullptr;
    }
    parser->nextStr = end;
    *length = static_cast<size_t>(end - start);
    XmlParserSetText(parser->bufName, start, *length);
    return start;
}

/* True when the element's name is exactly the `length` bytes at `name`; a name lost to a failed
 * copy compares as "". */
inline bool XmlParserNameIs(const XmlNode *element, const char *name, size_t length) {
    const char *own = element->name;
    if (own == nullptr) {
        return length == 0;
    }
    // A walk in place rather than a call: names are short. The name in the text holds no NUL,
    // so the walk stops at the end of a shorter own name.
    for (size_t index = 0; index < length; index++) {
        if (own[index] != name[index]) {
            return false;
        }
    }
    return own[length] == '\0';
}

/* Names are compared exactly; a name lost to a failed copy compares as "". */
inline bool XmlParserSameName(const XmlNode *a, const XmlNode *b) {
    return strcmp(a->name != nullptr ? a->name : "", b->name != nullptr ? b->name : "") == 0;
}

char *XmlParserCopy(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    char *copy = strdup(text);
    if (copy == nullptr) {
        ExceptSetError("XmlNode", "MA", "memory allocation failed", "", "", 2);
    }
    return copy;
}

/* Comment, at "<!--". */
XmlNode *XmlParserGetComment(XmlParser *parser) {
    parser->nextStr += 4;
    const char *text = XmlParserGetTextUntilSkip(parser, "-->");
    if (text == nullptr) {
        XmlParserReport("SY", "Comment", XmlParserKeepParam(parser->nextStr, 10), "unterminated");
        return nullptr;
    }
    return XmlCommentCreate(text);
}

/* Processing instruction, at "<?". Target and data are copies owned by the node. */
XmlNode *XmlParserGetProcessingInstruction(XmlParser *parser) {
    parser->nextStr += 2;
    const char *target = XmlParserGetName(parser);
    if (target == nullptr) {
        XmlParserReport("SY", "Empty target");
    }
    char *targetCopy = XmlParserCopy(target);
    const char *data = nullptr;
    bool terminated = true;
    if (parser->nextStr[0] == '?' && parser->nextStr[1] == '>') {
        parser->nextStr += 2;
    } else {
        if (parser->nextStr[0] == ' ') {
            parser->nextStr++;
        }
        data = XmlParserGetTextUntilSkip(parser, "?>");
        terminated = data != nullptr;
    }
    if (!terminated) {
        XmlParserReport("SY", "Processing Instruction", XmlParserKeepParam(parser->nextStr, 10),
                        "unterminated");
        free(targetCopy);
        return nullptr;
    }
    char *dataCopy = XmlParserCopy(data);
    XmlNode *node = XmlProcessingInstructionCreate(targetCopy, dataCopy);
    if (node == nullptr) {
        free(targetCopy);
        free(dataCopy);
        return nullptr;
    }
    node->nameToFree = targetCopy != nullptr;
    node->valueToFree = dataCopy != nullptr;
    return node;
}

/* Document type declaration, at "<!DOCTYP". An internal subset is skipped: the declaration ends
 * at its first '>'. */
XmlNode *XmlParserGetDocumentType(XmlParser *parser) {
    static constexpr const char *kBlanks = " \t\n\r";
    XmlParserSkip(parser, 9);
    XmlParserSkipBrk(parser, kBlanks);
    const char *name = XmlParserGetName(parser);
    if (name == nullptr) {
        XmlParserReport("SY", "Empty doc type");
        /* Nothing to name the declaration after: no node. */
        return nullptr;
    }
    XmlNode *dtd = XmlDocumentTypeCreate(name);
    if (dtd == nullptr) {
        return nullptr;
    }
    while (*parser->nextStr == ' ') {
        parser->nextStr++;
    }
    if (strncmp(parser->nextStr, "PUBLIC ", 7) == 0) {
        parser->nextStr += 7;
        XmlParserSkipBrk(parser, kBlanks);
        const char *publicId = XmlParserGetAttVal(parser);
        if (publicId == nullptr) {
            /* Goes on as for a failed copy: the identifier is stored empty. */
            XmlParserReport("SY", "empty DOCTYPE PUBLIC", XmlParserKeepParam(dtd->name));
        }
        char *publicCopy = nullptr;
        if (publicId != nullptr) {
            publicCopy = strdup(publicId);
            if (publicCopy == nullptr) {
                XmlParserReport("MA", "memory allocation");
            }
        }
        XmlParserSkipBrk(parser, kBlanks);
        const char *systemId = *parser->nextStr == '"' ? XmlParserGetAttVal(parser) : nullptr;
        XmlDocumentTypeSetPublic(dtd, publicCopy, systemId);
        free(publicCopy);
    } else if (strncmp(parser->nextStr, "SYSTEM ", 7) == 0) {
        parser->nextStr += 7;
        XmlParserSkipBrk(parser, kBlanks);
        XmlDocumentTypeSetSystem(dtd, XmlParserGetAttVal(parser));
    }
    const char *close = strchr(parser->nextStr, '>');
    parser->nextStr = close != nullptr ? close + 1 : parser->nextStr + strlen(parser->nextStr);
    return dtd;
}

/* End tag, at "</": an end element, whether or not its '>' follows the name. */
XmlNode *XmlParserGetEndTag(XmlParser *parser) {
    parser->nextStr += 2;
    size_t length = 0;
    const char *name = XmlParserScanName(parser, &length);
    if (name == nullptr) {
        XmlParserReport("SY", "Emptytag in end mark");
        return nullptr; /* no name to build the end element with: no node */
    }
    XmlNode *end = XmlElementCreateSized(name, length);
    if (end == nullptr) {
        return nullptr;
    }
    end->nodeType = XmlKindEndElement;
    const char next = *parser->nextStr;
    XmlParserSkip(parser, 1);
    if (next != '>') {
        XmlParserReport("SY", "Bad end mark ", XmlParserKeepParam(end->name));
    }
    return end;
}

XmlNode *XmlParserReadAttribute(XmlParser *parser, XmlAttributeIndex *index);

/* Reads attributes onto the index's element until none follows. */
void XmlParserGetAttributes(XmlParser *parser, XmlAttributeIndex *index) {
    while (XmlParserReadAttribute(parser, index) != nullptr) {
    }
}

/* Start tag, at '<': an element (empty-element tag), a begin element, or null. */
XmlNode *XmlParserGetStartTag(XmlParser *parser) {
    parser->nextStr += 1;
    size_t length = 0;
    const char *name = XmlParserScanName(parser, &length);
    if (name == nullptr) {
        XmlParserReport("SY", "Empty tag");
        return nullptr; /* no name to build the element with: no node */
    }
    XmlNode *element = XmlParserElement(name, length);
    if (element == nullptr) {
        return nullptr;
    }
    /* One index for the whole tag, so that a tag with n attributes is read in O(n). */
    XmlAttributeIndex attributes(element);
    for (;;) {
        switch (*parser->nextStr) {
        case '\0':
            XmlFree(element);
            return nullptr;
        case '>':
            parser->nextStr++;
            element->nodeType = XmlKindBeginElement;
            return element;
        case '/': {
            parser->nextStr++;
            const char next = *parser->nextStr;
            XmlParserSkip(parser, 1);
            if (next == '>') {
                element->subType = XmlElementKindEmpty;
                return element;
            }
            XmlParserReport("SY", "syntax error after / in ",
                            XmlParserKeepParam(parser->nextStr, 50), "", 3);
            XmlParserSkip(parser, 1);
            XmlParserGetAttributes(parser, &attributes);
            break;
        }
        case ' ':
            parser->nextStr++;
            XmlParserGetAttributes(parser, &attributes);
            break;
        default: {
            /* '=' or '?' right after the tag name: no element is made of such a tag. */
            static constexpr const char *kShown[] = {"=", "?"};
            XmlParserReport("SY", "Bad character after tag ", XmlParserKeepParam(element->name),
                            kShown[*parser->nextStr == '?' ? 1 : 0]);
            XmlFree(element);
            return nullptr;
        }
        }
    }
}

/* The tail of a failed content read: `failed` (a descendant of `top`, or `top` itself) was not
 * closed. Every open element from top's last child down to `failed` becomes an empty element
 * followed, inside `top`, by what it held, as if each had failed in turn. Each child is moved
 * once, so the cost does not grow with the depth of the chain. */
void XmlParserFlattenOpenChain(XmlNode *top, XmlNode *failed) {
    if (failed == top) {
        return;
    }
    XmlNode *open = top->lastChild;
    for (;;) {
        XmlNode *inner = open == failed ? nullptr : open->lastChild;
        while (XmlNode *child = open->firstChild) {
            XmlRemoveChild(child);
            XmlAppendChild(top, child);
        }
        open->subType = XmlElementKindEmpty;
        open->nodeType = XmlKindElement;
        if (inner == nullptr) {
            return;
        }
        open = inner;
    }
}

} // namespace

/* ==== Parser records ======================================================================== */

XmlParser *XmlParserCreate(void) {
    auto *parser = static_cast<XmlParser *>(malloc(sizeof(XmlParser)));
    if (parser == nullptr) {
        XmlParserReport("MA", "memory allocation failed in XmlParserCreate");
        return nullptr;
    }
    parser->nextStr = nullptr;
    parser->bufText = BufferCreate(100, 100);
    parser->bufName = BufferCreate(10, 10);
    parser->rootElem = nullptr;
    parser->lastTag = nullptr;
    parser->text = nullptr;
    if (parser->bufText == nullptr || parser->bufName == nullptr) {
        XmlParserFree(parser);
        return nullptr;
    }
    return parser;
}

void XmlParserFree(XmlParser *parser) {
    if (parser == nullptr) {
        return;
    }
    XmlFree(parser->lastTag);
    BufferFree(parser->bufText);
    BufferFree(parser->bufName);
    free(parser);
}

XmlParser *XmlParserInit(XmlParser *parser, const char *text) {
    parser->nextStr = text;
    parser->text = text;
    parser->rootElem = nullptr;
    XmlFree(parser->lastTag);
    parser->lastTag = nullptr;
    return parser;
}

const char *XmlParserCursor(const XmlParser *parser) {
    return parser->nextStr;
}

XmlNode *XmlFromString(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    if (XmlImplicitParser == nullptr) {
        XmlImplicitParser = XmlParserCreate();
        if (XmlImplicitParser == nullptr) {
            return nullptr;
        }
    }
    XmlParserInit(XmlImplicitParser, text);
    return XmlParserGetRootNode(XmlImplicitParser);
}

/* ==== Tree reading ========================================================================== */

XmlNode *XmlParserGetRootNode(XmlParser *parser) {
    XmlNode *node = XmlParserGetXmlUnit(parser);
    if (node == nullptr) {
        return nullptr;
    }
    if (node->nodeType == XmlKindEndElement) {
        XmlParserReport("SY", "premature end mark </", XmlParserKeepParam(node->name), ">");
        XmlFree(node);
        return nullptr;
    }
    if (node->nodeType != XmlKindBeginElement) {
        return node;
    }
    parser->rootElem = node;
    if (XmlParserGetElementContent(parser, node) != nullptr) {
        return node;
    }
    /* The context: up to 40 characters from 10 before the cursor. */
    const char *text = parser->text != nullptr ? parser->text : "";
    const char *at = parser->nextStr != nullptr ? parser->nextStr : text + strlen(text);
    const char *from = at - text >= 10 ? at - 10 : text;
    const char *context = XmlParserKeep(&XmlParserReportEnd, "> and finding :", from, 40);
    const char *name = XmlParserKeepParam(node->name);
    XmlParserReport("SY", "looking for </", name, context);
    XmlParserReport("SY", "premature end mark </", name, ">");
    /* Nothing of a failed parse is kept: no begin or end element leaks out. */
    parser->rootElem = nullptr;
    XmlFree(node);
    XmlFree(parser->lastTag);
    parser->lastTag = nullptr;
    return nullptr;
}

XmlNode *XmlParserGetElementContent(XmlParser *parser, XmlNode *element) {
    /* `open` is the innermost element whose content is being read; the chain from `element`
     * down to it is linked through lastChild. */
    XmlNode *open = element;
    for (;;) {
        const char *at = parser->nextStr;
        if (at != nullptr && at[0] == '<' && at[1] == '/') {
            /* The end tag that closes `open`, name and '>' in place, is taken without making its
             * end element; the name scratch and the record traffic end as they would. */
            const char *name = at + 2;
            const char *nameEnd = XmlParserNameEnd(name);
            const size_t length = static_cast<size_t>(nameEnd - name);
            if (*nameEnd == '>' && XmlParserNameIs(open, name, length)) {
                XmlParserSetText(parser->bufName, name, length);
                parser->nextStr = nameEnd + 1;
                XmlNodeCycleRecord();
                open->nodeType = XmlKindElement;
                if (open == element) {
                    return element;
                }
                open = open->parent;
                continue;
            }
        }
        XmlNode *node = XmlParserGetXmlUnit(parser);
        if (node != nullptr) {
            switch (node->nodeType) {
            case XmlKindElement:
            case XmlKindText:
            case XmlKindProcessingInstruction:
            case XmlKindComment:
                XmlAppendChild(open, node);
                continue;
            case XmlKindBeginElement:
                XmlAppendChild(open, node);
                open = node;
                continue;
            case XmlKindEndElement:
                break;
            default:
                XmlFree(node); /* a document type has no place in content */
                continue;
            }
            if (XmlParserSameName(node, open)) {
                XmlFree(node);
                open->nodeType = XmlKindElement;
                if (open == element) {
                    return element;
                }
                open = open->parent;
                continue;
            }
            /* A wrong end tag, remembered for the enclosing elements. */
            XmlFree(parser->lastTag);
            parser->lastTag = node;
        }
        /* `open` is not closed (the text ended, or a wrong end tag came): it fails, and so does
         * each enclosing element up to the first one that the remembered end tag closes. */
        XmlNode *closed = nullptr;
        if (parser->lastTag != nullptr) {
            for (XmlNode *outer = open; outer != element && closed == nullptr;) {
                outer = outer->parent;
                if (XmlParserSameName(outer, parser->lastTag)) {
                    closed = outer;
                }
            }
        }
        if (closed == nullptr) {
            XmlParserFlattenOpenChain(element, open);
            return nullptr;
        }
        XmlParserFlattenOpenChain(closed, open);
        XmlFree(parser->lastTag);
        parser->lastTag = nullptr;
        closed->nodeType = XmlKindElement;
        if (closed == element) {
            return element;
        }
        open = closed->parent;
    }
}

XmlNode *XmlParserGetXmlUnit(XmlParser *parser) {
    if (parser == nullptr || XmlParserAtEnd(parser)) {
        return nullptr;
    }
    const char *at = parser->nextStr;
    if (at[0] != '<') {
        return XmlParserGetText(parser);
    }
    if (at[1] == '!') {
        if (strncmp(at, "<!--", 4) == 0) {
            return XmlParserGetComment(parser);
        }
        if (strncmp(at, "<!DOCTYP", 8) == 0) {
            return XmlParserGetDocumentType(parser);
        }
    }
    if (at[1] == '?') {
        return XmlParserGetProcessingInstruction(parser);
    }
    if (at[1] == '/') {
        return XmlParserGetEndTag(parser);
    }
    return XmlParserGetStartTag(parser);
}

XmlNode *XmlParserGetAttribute(XmlParser *parser, XmlNode *element) {
    if (element == nullptr) {
        return XmlParserReadAttribute(parser, nullptr);
    }
    XmlAttributeIndex index(element);
    return XmlParserReadAttribute(parser, &index);
}

namespace {

/* XmlParserGetAttribute, setting the attribute through `index` (or, when it is null, onto a new
 * "testAttribute" leaf). */
XmlNode *XmlParserReadAttribute(XmlParser *parser, XmlAttributeIndex *index) {
    if (parser->nextStr == nullptr) { // a text run used up the text: no attribute follows
        return nullptr;
    }
    XmlParserSkipWhite(parser);
    const char first = *parser->nextStr;
    if (first == '/' || first == '>' || first == '\0') {
        return nullptr;
    }
    const char *name = XmlParserGetName(parser);
    const char *value = "";
    bool hasValue = false;
    for (;;) {
        const char c = *parser->nextStr;
        if (XmlParserIs(c, kWhite)) {
            parser->nextStr++;
            if (XmlParserIs(*parser->nextStr, kLetter)) {
                break; /* the next attribute begins: this one has no value */
            }
            continue;
        }
        if (c == '/' || c == '>') {
            break;
        }
        if (c == '\0') {
            /* The text ends where a value or another attribute should follow: no node. */
            XmlParserReport("SY", "premature end of text after attribute ",
                            XmlParserKeepParam(name));
            return nullptr;
        }
        if (c == '=') {
            parser->nextStr++;
        } else {
            XmlParserReport("SY", "Attribute not fit for", XmlParserKeepParam(name));
        }
        hasValue = true;
        break;
    }
    if (hasValue) {
        XmlParserSkipWhite(parser);
        if (*parser->nextStr == '\0') {
            XmlParserReport("SY", "premature end of text after attribute ",
                            XmlParserKeepParam(name));
            return nullptr;
        }
        value = *parser->nextStr == '"' ? XmlParserGetAttVal(parser)
                                        : XmlParserGetAttValNoQuote(parser);
        if (value == nullptr) {
            value = ""; /* reported already; the attribute is stored empty */
        }
    }
    if (index != nullptr) {
        index->Set(name, value);
        return index->Element();
    }
    XmlNode *leaf = XmlLeafCreate("testAttribute", value);
    if (leaf != nullptr) {
        XmlSetAttribute(leaf, "name", name);
    }
    return leaf;
}

} // namespace

/* ==== Cursor operations ===================================================================== */

char *XmlParserGetName(XmlParser *parser) {
    size_t length = 0;
    return XmlParserScanName(parser, &length) != nullptr ? parser->bufName->buf : nullptr;
}

char *XmlParserGetAttVal(XmlParser *parser) {
    if (XmlParserAtEnd(parser)) {
        XmlParserReport("SY", "attribute val not terminated");
        return nullptr;
    }
    const char *start = parser->nextStr + 1;
    const char *quote = strchr(start, '"');
    if (quote == nullptr) {
        parser->nextStr = start + strlen(start);
        XmlParserReport("SY", "attribute val not terminated");
        return nullptr;
    }
    parser->nextStr = quote + 1;
    return XmlParserSetText(parser->bufText, start, static_cast<size_t>(quote - start));
}

char *XmlParserGetAttValNoQuote(XmlParser *parser) {
    const char *start = parser->nextStr != nullptr ? parser->nextStr : "";
    const char *end = start;
    for (;; end++) {
        if (XmlParserIs(*end, kValueStop) && (*end != '/' || end[1] == '>')) {
            break;
        }
    }
    if (*end == '\0') {
        if (parser->nextStr != nullptr) {
            parser->nextStr = end;
        }
        XmlParserReport("SY", "unterminated attribute val");
        return nullptr;
    }
    parser->nextStr = end;
    return XmlParserSetText(parser->bufText, start, static_cast<size_t>(end - start));
}

char *XmlParserGetTextUntilSkip(XmlParser *parser, const char *s) {
    if (parser->nextStr == nullptr) {
        return nullptr;
    }
    const char *found = strstr(parser->nextStr, s);
    if (found == nullptr) {
        return nullptr;
    }
    char *text = XmlParserSetText(parser->bufText, parser->nextStr,
                                  static_cast<size_t>(found - parser->nextStr));
    parser->nextStr = found + strlen(s);
    return text;
}

const char *XmlParserSkipBrk(XmlParser *parser, const char *set) {
    if (parser->nextStr == nullptr) {
        return nullptr;
    }
    parser->nextStr += strspn(parser->nextStr, set);
    return *parser->nextStr != '\0' ? parser->nextStr : nullptr;
}

char *XmlParserGetBetweenParenthesis(XmlParser *parser, int openChar, int closeChar) {
    if (XmlParserAtEnd(parser)) {
        XmlParserReport("SY", "parenthesis expr not terminated");
        return nullptr;
    }
    const char *start = parser->nextStr + 1;
    uint64_t level = 0;
    for (const char *at = start; *at != '\0'; at++) {
        const int c = static_cast<unsigned char>(*at);
        /* A closing character is tested first, so that equal delimiters pair up. */
        if (c == closeChar) {
            if (level == 0) {
                parser->nextStr = at + 1;
                return XmlParserSetText(parser->bufText, start, static_cast<size_t>(at - start));
            }
            level--;
        } else if (c == openChar) {
            level++;
        }
    }
    parser->nextStr = start + strlen(start);
    XmlParserReport("SY", "parenthesis expr not terminated");
    return nullptr;
}

char *XmlParserGetInteger(XmlParser *parser) {
    if (parser->nextStr == nullptr) {
        return nullptr;
    }
    const char *start = parser->nextStr;
    const char *end = start;
    while (*end >= '0' && *end <= '9') {
        end++;
    }
    if (end == start) {
        return nullptr;
    }
    parser->nextStr = end;
    return XmlParserSetText(parser->bufName, start, static_cast<size_t>(end - start));
}

char *XmlParserGetTextUntilBrk(XmlParser *parser, const char *set) {
    if (parser->nextStr == nullptr) {
        return XmlParserSetText(parser->bufText, "", 0);
    }
    const char *start = parser->nextStr;
    const size_t length = strcspn(start, set);
    parser->nextStr = start + length;
    return XmlParserSetText(parser->bufText, start, length);
}

char *XmlParserGetTextStrpbrk(XmlParser *parser, const char *set) {
    if (parser->nextStr == nullptr) {
        return nullptr;
    }
    const char *found = strpbrk(parser->nextStr, set);
    if (found == nullptr) {
        return nullptr;
    }
    char *text = XmlParserSetText(parser->bufText, parser->nextStr,
                                  static_cast<size_t>(found - parser->nextStr));
    parser->nextStr = found;
    return text;
}

XmlText *XmlParserGetText(XmlParser *parser) {
    if (parser->nextStr == nullptr) {
        return nullptr;
    }
    const char *start = parser->nextStr;
    const char *less = strchr(start, '<');
    if (less == nullptr) {
        /* The rest of the text: taken as it stands, and the cursor is used up. */
        parser->nextStr = nullptr;
        return XmlTextCreate(start);
    }
    parser->nextStr = less;
    const size_t length = static_cast<size_t>(less - start);
    XmlParserSetText(parser->bufText, start, length);
    return XmlParserText(start, length);
}
