/*
 * BufferParser.cpp: the character stream reader.
 *
 * Pulls bytes from the reader's stream one at a time (getc_unlocked: the program is
 * single-threaded, so the stream lock would only cost time) and appends them to `output` with the
 * inline BufferAddChar. End of input where more text is awaited is a syntax error: it is reported
 * and, should the error action return, ends the program with exit status 2.
 */
#include "BufferParser.h"

#include <stdlib.h>
#include <string.h>

#include "Except.h"

/* ==== Process-wide state ==================================================================== */

BufferParser *BufferParserStdin = nullptr;

/* ==== Private helpers ======================================================================= */

namespace {

constexpr const char *kModule = "BufferParser";

/* The next byte (0 to 255) of the reader's stream, or EOF; a reader without a stream is at its
 * end. */
inline int BufferParserReadByte(BufferParser *reader) {
    return reader->file != nullptr ? getc_unlocked(reader->file) : EOF;
}

[[noreturn]] void BufferParserPrematureEof(const char *messBegin, const char *messParam) {
    ExceptSetError(kModule, "SY", messBegin, messParam, "", 2);
    exit(2);
}

} // namespace

/* ==== Creation and streams ================================================================== */

BufferParser *BufferParserCreate(void) {
    auto *reader = static_cast<BufferParser *>(malloc(sizeof(BufferParser)));
    if (reader == nullptr) {
        ExceptSetError(kModule, "MA", "memory allocation failed", "", "", 2);
        return nullptr;
    }
    reader->output = BufferCreate(1024, 512);
    reader->tag = BufferCreate(10, 10);
    reader->tag2 = BufferCreate(10, 10);
    reader->inputChar = 0;
    reader->file = nullptr;
    if (reader->output == nullptr || reader->tag == nullptr || reader->tag2 == nullptr) {
        /* The buffer module has reported the failure already. */
        BufferParserFree(reader);
        return nullptr;
    }
    return reader;
}

void BufferParserFree(BufferParser *reader) {
    if (reader == nullptr) {
        return;
    }
    BufferParserClose(reader);
    BufferFree(reader->output);
    BufferFree(reader->tag);
    BufferFree(reader->tag2);
    free(reader);
}

void BufferParserClose(BufferParser *reader) {
    if (reader != nullptr && reader->file != nullptr) {
        fclose(reader->file);
        reader->file = nullptr;
    }
}

BufferParser *BufferParserOpen(BufferParser *reader, const char *path) {
    BufferParserClose(reader);
    reader->file = fopen(path, "r");
    if (reader->file == nullptr) {
        return nullptr;
    }
    reader->inputChar = 0;
    return reader;
}

BufferParser *BufferParserSetFile(BufferParser *reader, FILE *stream) {
    BufferParserClose(reader);
    reader->inputChar = 0;
    reader->file = stream;
    return reader;
}

/* ==== Reading =============================================================================== */

char *BufferParserGetUntilChar(BufferParser *reader, int c) {
    Buffer *output = reader->output;
    for (;;) {
        const int ch = BufferParserReadByte(reader);
        if (ch == EOF) {
            BufferParserPrematureEof("premature EOF", "");
        }
        BufferAddChar(output, ch);
        if (ch == c) {
            return output->buf;
        }
    }
}

char *BufferParserGetUntilStr(BufferParser *reader, const char *s) {
    const size_t length = strlen(s);
    if (length == 0) {
        /* Nothing to wait for: the text read so far already ends with the empty string. */
        return reader->output->buf;
    }
    const int last = static_cast<unsigned char>(s[length - 1]);
    for (;;) {
        BufferParserGetUntilChar(reader, last);
        if (BufferTailCmp(reader->output, s) == 0) {
            return reader->output->buf;
        }
    }
}

char *BufferParserGetMandStr(BufferParser *reader, const char *s) {
    Buffer *output = reader->output;
    for (const char *awaited = s; *awaited != '\0'; awaited++) {
        const int ch = BufferParserReadByte(reader);
        if (ch == EOF) {
            BufferParserPrematureEof("premature EOF, looking for", awaited);
        }
        if (ch != static_cast<unsigned char>(*awaited)) {
            return nullptr;
        }
        BufferAddChar(output, ch);
    }
    return output->buf;
}
