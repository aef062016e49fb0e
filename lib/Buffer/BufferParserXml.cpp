/*
 * BufferParserXml.cpp: the XML unit splitter.
 *
 * One pass over the stream, one byte at a time, without look-back: every byte read is appended
 * once to the reader's `output` (names also to `tag` or `tag2`), except the tab, line feed or '<'
 * that ends a data run, which is pushed back in `inputChar` for the next call.
 *
 * Reports: every row below is made with code "SY", an empty message end and level 2. Where the
 * text cannot be cut into a unit any more, the report is followed by exit status 2 (only reached
 * when an installed error action returns); elsewhere the unit is given up and null returned.
 */
#include "BufferParserXml.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Except.h"

/* ==== Types and reports ===================================================================== */

namespace {

struct BufferParserXmlReport {
    const char *module;
    const char *messBegin;
};

constexpr BufferParserXmlReport kE1{"BufferParser", "premature EOF"};
constexpr BufferParserXmlReport kE2{"BufferParserXml", "premature </"};
constexpr BufferParserXmlReport kE3{"BufferParser", "premature EOF for <!DOCTYPE or <!--"};
constexpr BufferParserXmlReport kE4{"BufferParser", "Bad syntax for comment start"};
constexpr BufferParserXmlReport kE5{"BufferParser", "looking for <!DOCTYPE and finding"};
constexpr BufferParserXmlReport kE6{"BufferParser", "premature EOF for <!DOCTYPE"};
constexpr BufferParserXmlReport kE7{"BufferParser", "premature EOF, looking for tag"};
constexpr BufferParserXmlReport kE8{"BufferParserXml", "premature EOF"};
constexpr BufferParserXmlReport kE9{"BufferParserXml", "/ bad placed"};
constexpr BufferParserXmlReport kE10{"BufferParserXml", "premature EOF, parsing attributes"};
constexpr BufferParserXmlReport kE11{"BufferParserXml", "premature EOF or bad end tag"};
constexpr BufferParserXmlReport kE12{"BufferParserXml", "premature EOF in attribute val"};
constexpr BufferParserXmlReport kE13{"BufferParser", "premature EOF"};
constexpr BufferParserXmlReport kE14{"BufferParser", "/ bad placed"};

void BufferParserXmlReportError(const BufferParserXmlReport &row, const char *messParam = "") {
    ExceptSetError(row.module, "SY", row.messBegin, messParam, "", 2);
}

/* The report, then the end of the program: the unit cannot be delimited any more. */
[[noreturn]] void BufferParserXmlReportAndEnd(const BufferParserXmlReport &row) {
    BufferParserXmlReportError(row);
    exit(2);
}

/* How a start tag ended. */
enum class BufferParserXmlTagEnd {
    Open,  /* by '>': content follows */
    Empty, /* by "/>": the tag is the whole element */
    Eof,   /* end of input among the attributes (already reported) */
};

/* ==== Private helpers ======================================================================= */

inline int BufferParserXmlRead(BufferParser *reader) {
    return reader->file != nullptr ? getc_unlocked(reader->file) : EOF;
}

/* Data run: appends up to (not including) the next tab, line feed or '<', which is pushed back,
 * or up to the end of input. */
char *BufferParserAddXmlDataDocument(BufferParser *reader) {
    Buffer *output = reader->output;
    for (;;) {
        const int ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            return output->buf;
        }
        if (ch == '\t' || ch == '\n' || ch == '<') {
            reader->inputChar = static_cast<char>(ch);
            return output->buf;
        }
        BufferAddChar(output, ch);
    }
}

/* Tag name step: appends to `output` and to `name` until a space, '/' or '>' (appended to
 * `output` only), which is returned; EOF (after report E7) at end of input. */
int BufferParserGetTag(BufferParser *reader, Buffer *name) {
    Buffer *output = reader->output;
    for (;;) {
        const int ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            BufferParserXmlReportError(kE7);
            return EOF;
        }
        BufferAddChar(output, ch);
        if (ch == ' ' || ch == '/' || ch == '>') {
            return ch;
        }
        BufferAddChar(name, ch);
    }
}

/* How an attribute value ended. */
enum class BufferParserXmlValueEnd {
    Attributes, /* the attributes go on */
    TagOpen,    /* the value ended the tag with '>' */
    TagEmpty,   /* the value ended the tag with "/>" */
};

/* Value after '=': spaces, then a double-quoted value (through the next double quote) or an
 * unquoted one (up to a space, '>' or "/>"). */
BufferParserXmlValueEnd BufferParserXmlSkipAttVal(BufferParser *reader) {
    Buffer *output = reader->output;
    int ch = BufferParserXmlRead(reader);
    while (ch == ' ') {
        BufferAddChar(output, ch);
        ch = BufferParserXmlRead(reader);
    }
    if (ch == EOF) {
        BufferParserXmlReportAndEnd(kE12);
    }
    BufferAddChar(output, ch);
    if (ch == '"') {
        BufferParserGetUntilChar(reader, '"');
        return BufferParserXmlValueEnd::Attributes;
    }
    for (;;) {
        /* ch, already appended, is part of the unquoted value unless it ends it. */
        if (ch == ' ') {
            return BufferParserXmlValueEnd::Attributes;
        }
        if (ch == '>') {
            return BufferParserXmlValueEnd::TagOpen;
        }
        if (ch == '/') {
            const int next = BufferParserXmlRead(reader);
            if (next == EOF) {
                BufferParserXmlReportAndEnd(kE12);
            }
            BufferAddChar(output, next);
            if (next == '>') {
                return BufferParserXmlValueEnd::TagEmpty;
            }
            /* A '/' and the byte after it belong to the value, whatever that byte is. */
        }
        ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            BufferParserXmlReportAndEnd(kE12);
        }
        BufferAddChar(output, ch);
    }
}

/* Attributes, after the space that ended the tag name: returns how the tag ended. */
BufferParserXmlTagEnd BufferParserXmlSkipAttributes(BufferParser *reader) {
    Buffer *output = reader->output;
    for (;;) {
        const int ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            BufferParserXmlReportError(kE10);
            return BufferParserXmlTagEnd::Eof;
        }
        BufferAddChar(output, ch);
        if (ch == '=') {
            const BufferParserXmlValueEnd end = BufferParserXmlSkipAttVal(reader);
            if (end == BufferParserXmlValueEnd::TagOpen) {
                return BufferParserXmlTagEnd::Open;
            }
            if (end == BufferParserXmlValueEnd::TagEmpty) {
                return BufferParserXmlTagEnd::Empty;
            }
        } else if (ch == '>') {
            return BufferParserXmlTagEnd::Open;
        } else if (ch == '/') {
            const int next = BufferParserXmlRead(reader);
            if (next != '>') {
                BufferParserXmlReportAndEnd(kE11);
            }
            BufferAddChar(output, next);
            return BufferParserXmlTagEnd::Empty;
        }
    }
}

/* True when `name` begins with the text of `family`. */
inline bool BufferParserXmlInFamily(const Buffer *name, const Buffer *family) {
    return name->length >= family->length &&
           memcmp(name->buf, family->buf, static_cast<size_t>(family->length)) == 0;
}

/* Element content, up to the end tag that closes the element named in `tag`. Start and end tags
 * whose names begin with that name are counted; the nesting is a counter, not a call chain, so
 * any depth costs no stack. */
char *BufferParserXmlGetUntilEndDoc(BufferParser *reader) {
    Buffer *output = reader->output;
    Buffer *family = reader->tag;
    Buffer *name = reader->tag2;
    uint64_t depth = 1;
    for (;;) {
        int ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            BufferParserXmlReportAndEnd(kE13);
        }
        if (ch != '<') {
            BufferAddChar(output, ch);
            continue;
        }
        ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            BufferParserXmlReportAndEnd(kE13);
        }
        BufferAddChar(output, '<');
        BufferAddChar(output, ch);
        BufferReset(name);
        if (ch == '/') {
            const int end = BufferParserGetTag(reader, name);
            if (!BufferParserXmlInFamily(name, family)) {
                continue;
            }
            if (end == '>') {
                if (--depth == 0) {
                    return output->buf;
                }
            } else if (end == '/') {
                BufferParserXmlReportAndEnd(kE14);
            }
            /* Ended by a space (or the input): the end tag does not count. */
        } else {
            BufferAddChar(name, ch);
            const int end = BufferParserGetTag(reader, name);
            if (!BufferParserXmlInFamily(name, family)) {
                continue;
            }
            if (end == ' ' || end == '>') {
                depth++;
            } else if (end == '/') {
                BufferParserXmlReportAndEnd(kE14);
            }
        }
    }
}

/* Element: `first` is the byte after '<'. */
char *BufferParserGetXmlElement(BufferParser *reader, int first) {
    Buffer *output = reader->output;
    BufferReset(reader->tag);
    BufferAddChar(output, first);
    BufferAddChar(reader->tag, first);
    const int end = BufferParserGetTag(reader, reader->tag);
    if (end == EOF) {
        BufferParserXmlReportError(kE1);
        return nullptr;
    }
    if (end == '/') {
        const int next = BufferParserXmlRead(reader);
        if (next == EOF) {
            BufferParserXmlReportAndEnd(kE8);
        }
        if (next != '>') {
            BufferParserXmlReportAndEnd(kE9);
        }
        BufferAddChar(output, next);
        return output->buf;
    }
    if (end == ' ' && BufferParserXmlSkipAttributes(reader) == BufferParserXmlTagEnd::Empty) {
        return output->buf;
    }
    return BufferParserXmlGetUntilEndDoc(reader);
}

/* Processing instruction, after "<?": through the next "?>". */
char *BufferParserGetXmlProc(BufferParser *reader) {
    return BufferParserGetUntilStr(reader, "?>");
}

/* Comment, after "<!-": the second dash, then through "-->" (which may share the opening
 * dashes). */
char *BufferParserGetXmlCo(BufferParser *reader) {
    const int ch = BufferParserXmlRead(reader);
    if (ch != '-') {
        BufferParserXmlReportAndEnd(kE4);
    }
    BufferAddChar(reader->output, ch);
    return BufferParserGetUntilStr(reader, "-->");
}

/* Document type, after "<!D": "OCTYPE " and then through the first '>' outside brackets. */
char *BufferParserGetXmlDOCTYPE(BufferParser *reader) {
    Buffer *output = reader->output;
    if (BufferParserGetMandStr(reader, "OCTYPE ") == nullptr) {
        /* The unit text from the '!' on, up to the last byte that matched. */
        BufferParserXmlReportError(kE5, output->buf + 1);
        exit(2);
    }
    for (;;) {
        const int ch = BufferParserXmlRead(reader);
        if (ch == EOF) {
            BufferParserXmlReportError(kE6);
            return nullptr;
        }
        BufferAddChar(output, ch);
        if (ch == '>') {
            return output->buf;
        }
        if (ch == '[') {
            BufferParserGetUntilChar(reader, ']');
        }
    }
}

/* After "<!": a comment or a document type. */
char *BufferParserGetXmlCoDTD(BufferParser *reader) {
    const int ch = BufferParserXmlRead(reader);
    if (ch == EOF) {
        BufferParserXmlReportError(kE3);
        return nullptr;
    }
    BufferAddChar(reader->output, ch);
    if (ch == '-') {
        return BufferParserGetXmlCo(reader);
    }
    if (ch == 'D') {
        return BufferParserGetXmlDOCTYPE(reader);
    }
    BufferParserXmlReportError(kE3);
    return nullptr;
}

/* Item dispatch, after the '<' that begins a unit. */
char *BufferParserGetXmlItem(BufferParser *reader) {
    const int ch = BufferParserXmlRead(reader);
    switch (ch) {
    case EOF:
        BufferParserXmlReportError(kE1);
        return nullptr;
    case '?':
        BufferAddChar(reader->output, ch);
        return BufferParserGetXmlProc(reader);
    case '!':
        BufferAddChar(reader->output, ch);
        return BufferParserGetXmlCoDTD(reader);
    case '/':
        /* An end tag cannot begin a unit. */
        BufferParserXmlReportError(kE2, reader->output->buf);
        BufferParserXmlReportError(kE1);
        return nullptr;
    default:
        return BufferParserGetXmlElement(reader, ch);
    }
}

/* True when the unit text is made only of spaces (or is empty). */
bool BufferParserXmlOnlySpaces(const char *text) {
    while (*text == ' ') {
        text++;
    }
    return *text == '\0';
}

} // namespace

/* ==== Operations ============================================================================ */

char *BufferParserGetXmlUnit(BufferParser *reader) {
    Buffer *output = reader->output;
    for (;;) {
        BufferReset(output);
        int ch;
        if (reader->inputChar != 0) {
            ch = static_cast<unsigned char>(reader->inputChar);
            reader->inputChar = 0;
        } else {
            ch = BufferParserXmlRead(reader);
            if (ch == EOF) {
                return nullptr;
            }
        }
        BufferAddChar(output, ch);
        switch (ch) {
        case '\r':
            continue; /* dropped: the unit begins with the next byte */
        case '\t':
        case '\n':
            return output->buf;
        case '<':
            return BufferParserGetXmlItem(reader);
        default:
            return BufferParserAddXmlDataDocument(reader);
        }
    }
}

char *BufferStdinNextXmlUnit(void) {
    if (BufferParserStdin == nullptr) {
        BufferParserStdin = BufferParserCreate();
        if (BufferParserStdin == nullptr) {
            return nullptr;
        }
        BufferParserSetFile(BufferParserStdin, stdin);
    }
    return BufferParserGetXmlUnit(BufferParserStdin);
}

Buffer *BufferParserGetNextXmlRecord(BufferParser *reader) {
    Buffer *result = BufferCreate(50, 50);
    if (result == nullptr) {
        return nullptr;
    }
    const char *unit = BufferParserGetXmlUnit(reader);
    /* "Counts" stands for the size of the unit once its spaces are removed being non-zero. */
    bool counts = unit != nullptr && !BufferParserXmlOnlySpaces(unit);
    while (unit != nullptr) {
        const bool lineEnd = strcmp(unit, "\n") == 0;
        if (lineEnd && counts && result->length != 0) {
            return result;
        }
        if (counts && !lineEnd) {
            BufferStrcat(result, unit);
        }
        unit = BufferParserGetXmlUnit(reader);
        if (unit != nullptr && strcmp(unit, "\n") != 0) {
            counts = !BufferParserXmlOnlySpaces(unit);
        }
    }
    /* End of input: a last line without its line end is still a record. */
    if (result->length != 0) {
        return result;
    }
    BufferFree(result);
    return nullptr;
}
