/*
 * BufferParser.h: the character stream reader of the selto library.
 *
 * A BufferParser owns one input stream and pulls its bytes one at a time into the growable text
 * buffer `output`: up to a given character, up to a given string, or along a string that must
 * follow exactly. It knows nothing of XML; the XML unit splitter (BufferParserXml.h) drives it and
 * also uses the two spare buffers `tag` and `tag2` and the one-character look-ahead `inputChar`.
 *
 * The reader owns its stream whatever its origin: closing, freeing, re-opening and
 * BufferParserSetFile all close the stream it holds, standard input included. The reading
 * operations never reset `output`: the caller decides where a piece of text begins.
 *
 * End of input where more is awaited is reported through ExceptSetError (module "BufferParser",
 * code "SY", level 2); should the error action return, the program ends with exit status 2.
 *
 * Process-wide state: BufferParserStdin. Nothing here is thread-safe.
 */
#ifndef SELTO_BUFFERPARSER_H
#define SELTO_BUFFERPARSER_H

#include <stdio.h>

#include "Buffer.h"

typedef struct BufferParserStruct {
    Buffer *output; /* every character read lands here (1024, growing by 512) */
    Buffer *tag;    /* name of the current outermost element; the splitter's (10, 10) */
    Buffer *tag2;   /* names of the tags met inside it; the splitter's scratch (10, 10) */
    char inputChar; /* one character pushed back by the splitter, 0 when there is none */
    FILE *file;     /* the stream read from, owned by the reader; null when there is none */
} BufferParser;

/* The reader of standard input, created by the first BufferStdinNextXmlUnit; lives for the run. */
extern BufferParser *BufferParserStdin;

/* A new reader without a stream; null (after a "BufferParser"/"MA" report) when memory runs out.
 * Release it with BufferParserFree. */
BufferParser *BufferParserCreate(void);
/* Closes the stream held, then releases the three buffers and the record. */
void BufferParserFree(BufferParser *reader);
/* Closes the stream held, if any, and leaves the reader without one; null is a harmless no-op. */
void BufferParserClose(BufferParser *reader);
/* Closes the stream held and opens `path` for reading. Returns the reader, or null when the file
 * cannot be opened (the reader then has no stream). The buffers keep their contents. */
BufferParser *BufferParserOpen(BufferParser *reader, const char *path);
/* Closes the stream held, clears the look-ahead and takes ownership of `stream`. */
BufferParser *BufferParserSetFile(BufferParser *reader, FILE *stream);

/*
 * The three reading operations return `output`'s own text, lent until the next operation on the
 * reader; never free it. They must not be called on a reader without a stream.
 */

/* Reads and appends up to and including the byte `c`. */
char *BufferParserGetUntilChar(BufferParser *reader, int c);
/* Reads and appends until the whole of `output` ends with `s` (at least one byte is read). */
char *BufferParserGetUntilStr(BufferParser *reader, const char *s);
/* Reads the bytes of `s` in order, appending each; null at the first mismatch, whose byte is
 * consumed and dropped (the bytes matched before it stay in `output`). */
char *BufferParserGetMandStr(BufferParser *reader, const char *s);

#endif
