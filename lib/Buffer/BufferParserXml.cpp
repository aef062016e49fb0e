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

#include <assert.h>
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

/* Appending to a buffer through locals: the text, its length and the room before the terminator
 * stay in registers between bytes (a store through char * could otherwise alias the record and
 * force a reload of every field), and the terminator is written once, by BufferParserXmlSync.
 * The buffer grows exactly as BufferAddChar grows it, byte by byte. Sync before anything else
 * reads or changes the buffer. */
struct BufferParserXmlOut {
    char *text;
    char *end;   /* where the next byte goes: text + length */
    char *limit; /* the last byte that leaves room for the terminator: text + size - 1 */
    int32_t Length() const { return static_cast<int32_t>(end - text); }
};

/* Every buffer operation leaves 0 <= length < size, so both pointers lie inside the block. */
inline BufferParserXmlOut BufferParserXmlOpen(const Buffer *buffer) {
    assert(buffer->length >= 0 && buffer->length < buffer->size);
    return {buffer->buf, buffer->buf + buffer->length, buffer->buf + (buffer->size - 1)};
}

inline void BufferParserXmlSync(Buffer *buffer, const BufferParserXmlOut &out) {
    buffer->length = out.Length();
    *out.end = '\0';
}

/* The grow path: a failed growth drops the byte, as BufferAddChar does. */
BufferParserXmlOut BufferParserXmlPutGrowing(Buffer *buffer, BufferParserXmlOut out, int ch) {
    BufferParserXmlSync(buffer, out);
    BufferAddChar(buffer, ch);
    return BufferParserXmlOpen(buffer);
}

inline void BufferParserXmlPut(Buffer *buffer, BufferParserXmlOut &out, int ch) {
    if (out.end < out.limit) {
        *out.end++ = static_cast<char>(ch);
    } else {
        out = BufferParserXmlPutGrowing(buffer, out, ch);
    }
}

/* Makes the text of `name` the `length` bytes at `bytes`, byte by byte as the tag name step
 * appends them (so the buffer grows by the same steps, NUL bytes included). */
void BufferParserXmlSetName(Buffer *name, const char *bytes, int32_t length) {
    BufferReset(name);
    for (int32_t i = 0; i < length; i++) {
        BufferAddChar(name, static_cast<unsigned char>(bytes[i]));
    }
}

/* Data run: appends up to (not including) the next tab, line feed or '<', which is pushed back,
 * or up to the end of input. */
char *BufferParserAddXmlDataDocument(BufferParser *reader) {
    FILE *file = reader->file;
    Buffer *output = reader->output;
    BufferParserXmlOut out = BufferParserXmlOpen(output);
    if (file != nullptr) {
        for (;;) {
            const int ch = getc_unlocked(file);
            if (ch == EOF) {
                break;
            }
            if (ch == '\t' || ch == '\n' || ch == '<') {
                reader->inputChar = static_cast<char>(ch);
                break;
            }
            BufferParserXmlPut(output, out, ch);
        }
    }
    BufferParserXmlSync(output, out);
    return output->buf;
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
    /* The first character is the value's own, even a '>' or a '/': the ends of an unquoted
     * value are looked for from the second character on. */
    ch = BufferParserXmlRead(reader);
    if (ch == EOF) {
        BufferParserXmlReportAndEnd(kE12);
    }
    BufferAddChar(output, ch);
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

/* Gives `tag2` the name that lies at `start` in the synced output (none when `start` < 0). */
void BufferParserXmlKeepName(BufferParser *reader, int32_t start, int32_t length) {
    if (start >= 0) {
        BufferParserXmlSetName(reader->tag2, reader->output->buf + start, length);
    }
}

/* A report of the content, after tag2 has been given the last name met; then the end. */
[[noreturn]] void BufferParserXmlContentEnd(BufferParser *reader, int32_t nameStart,
                                            int32_t nameLength, const BufferParserXmlReport &row) {
    BufferParserXmlKeepName(reader, nameStart, nameLength);
    BufferParserXmlReportAndEnd(row);
}

/* Element content, up to the end tag that closes the element named in `tag`. Start and end tags
 * whose names begin with that name are counted; the nesting is a counter, not a call chain, so
 * any depth costs no stack. The names met are read in place in `output`; `tag2` is given the
 * last of them when the content ends or a report is made, and at once when a name is longer than
 * `tag2` can hold, so that its text and its growth are those of appending every name to it. */
char *BufferParserXmlGetUntilEndDoc(BufferParser *reader) {
    const char *family = reader->tag->buf;
    const int32_t familyLength = reader->tag->length;
    Buffer *output = reader->output;
    BufferParserXmlOut out = BufferParserXmlOpen(output);
    int32_t nameStart = -1; /* the last name met, as an offset and length in output */
    int32_t nameLength = 0;
    FILE *file = reader->file;
    if (file == nullptr) {
        BufferParserXmlContentEnd(reader, nameStart, nameLength, kE13);
    }
    uint64_t depth = 1;
    for (;;) {
        int ch = getc_unlocked(file);
        while (ch != '<') {
            if (ch == EOF) {
                BufferParserXmlSync(output, out);
                BufferParserXmlContentEnd(reader, nameStart, nameLength, kE13);
            }
            BufferParserXmlPut(output, out, ch);
            ch = getc_unlocked(file);
        }
        ch = getc_unlocked(file);
        if (ch == EOF) {
            BufferParserXmlSync(output, out);
            BufferParserXmlContentEnd(reader, nameStart, nameLength, kE13);
        }
        BufferParserXmlPut(output, out, '<');
        BufferParserXmlPut(output, out, ch);
        const bool endTag = ch == '/';
        /* A start tag's name begins with the byte after '<', whatever it is. */
        nameStart = endTag || out.Length() == 0 ? out.Length() : out.Length() - 1;
        int end;
        for (;;) {
            end = getc_unlocked(file);
            if (end == EOF || end == ' ' || end == '/' || end == '>') {
                break;
            }
            BufferParserXmlPut(output, out, end);
        }
        nameLength = out.Length() - nameStart;
        if (end == EOF) {
            BufferParserXmlSync(output, out);
            BufferParserXmlKeepName(reader, nameStart, nameLength);
            BufferParserXmlReportError(kE7);
            continue; /* the next read meets the end of input again */
        }
        if (nameLength >= reader->tag2->size) {
            /* A name longer than any before: tag2 grows now, as appending it would grow it. */
            BufferParserXmlSync(output, out);
            BufferParserXmlKeepName(reader, nameStart, nameLength);
        }
        /* The first byte settles most names without a call. */
        const bool inFamily =
            nameLength >= familyLength &&
            (familyLength == 0 ||
             (out.text[nameStart] == family[0] &&
              memcmp(out.text + nameStart, family, static_cast<size_t>(familyLength)) == 0));
        BufferParserXmlPut(output, out, end);
        if (!inFamily) {
            continue;
        }
        if (endTag) {
            if (end == '>') {
                if (--depth == 0) {
                    BufferParserXmlSync(output, out);
                    BufferParserXmlKeepName(reader, nameStart, nameLength);
                    return output->buf;
                }
            } else if (end == '/') {
                BufferParserXmlSync(output, out);
                BufferParserXmlContentEnd(reader, nameStart, nameLength, kE14);
            }
            /* Ended by a space: the end tag does not count. */
        } else if (end == ' ' || end == '>') {
            depth++;
        } else {
            /* Ended by '/' right after the name. */
            BufferParserXmlSync(output, out);
            BufferParserXmlContentEnd(reader, nameStart, nameLength, kE14);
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
