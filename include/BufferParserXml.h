/*
 * BufferParserXml.h: the XML unit splitter of the selto library.
 *
 * Cuts the stream of a BufferParser into units without building any tree: a tab ("\t"), a line
 * end ("\n"), a run of character data (up to the next tab, line feed or '<', spaces and carriage
 * returns included), or one complete XML item: a processing instruction, a comment, a document
 * type declaration, or a whole element from its start tag to its matching end tag. Each unit is
 * the exact text read; only a carriage return that would begin a unit is dropped. The splitter
 * checks only as much syntax as it needs to find where a unit ends; inside an element it counts
 * the start and end tags whose names begin with the element's name.
 *
 * Syntax errors are reported through ExceptSetError (modules "BufferParser" and
 * "BufferParserXml", code "SY", level 2). When the error action returns, a report either gives no
 * unit (null) or ends the program with exit status 2, depending on where it happened.
 *
 * Between calls a reader carries only its pushed-back character and its stream position.
 */
#ifndef SELTO_BUFFERPARSERXML_H
#define SELTO_BUFFERPARSERXML_H

#include "Buffer.h"
#include "BufferParser.h"

/* The text of the next unit, or null at end of input (or after a report that gives no unit). The
 * text is the reader's `output`, lent until the next call on the reader. */
char *BufferParserGetXmlUnit(BufferParser *reader);

/* The next unit of standard input, read through BufferParserStdin (created on the first call). */
char *BufferStdinNextXmlUnit(void);

/* The units of the next line joined (line end consumed, not stored; units made only of spaces
 * left out; tabs kept), in a new buffer the caller releases with BufferFree. The last line is
 * returned even without a line end. Null at end of input when no unit was gathered. */
Buffer *BufferParserGetNextXmlRecord(BufferParser *reader);

#endif
