/*
 * XmlRecord.cpp: records of tab-separated XML fields and the readers that read them line by line.
 *
 * A record holds the documents of one line, as the document reader returns them; a record reader
 * pairs a document reader with a pointer container holding the current record. The line end that
 * the document reader hands out as a text node "\n" is what ends a record.
 */
#include <stdlib.h>
#include <string.h>

#include "BufferParser.h"
#include "Except.h"
#include "XmlNode.h"

/* ==== Process-wide state ==================================================================== */

XmlNode *XmlStdinRecordReader = nullptr;
XmlNode *XmlStdinRecord = nullptr;
XmlNode *XmlInputDocumentElement = nullptr;
char *XmlRecordDocumentStr = nullptr;

/* ==== Private helpers ======================================================================= */

namespace {

/* Reads the next document of a line: parsed or unparsed. */
using XmlRecordDocumentReader = XmlNode *(*)(XmlNode *);

/* True for the text node "\n" with which the document reader marks a line end. */
bool XmlRecordIsLineEnd(const XmlNode *node) {
    return node->nodeType == XmlKindText && node->value != nullptr &&
           strcmp(node->value, "\n") == 0;
}

/* True when the document reader has reached the end of its input (its stream is closed). */
bool XmlRecordReaderAtEnd(const XmlNode *documentReader) {
    const auto *streamReader =
        static_cast<const BufferParser *>(static_cast<const void *>(documentReader->value));
    return streamReader == nullptr || streamReader->file == nullptr;
}

/* One line of the reader's input as a record of the documents `next` gives. A field left empty
 * (a tab at the start of the line or after another tab, or an empty line) adds no document but
 * does not end the record: only the line end or the end of the input does. Null only at the end
 * of the input with nothing read. */
XmlNode *XmlRecordRead(XmlNode *recordReader, XmlRecordDocumentReader next, bool unparsed) {
    XmlNode *documentReader = recordReader->firstChild;
    XmlNode *record = XmlRecordCreate();
    if (record == nullptr) {
        return nullptr;
    }
    for (;;) {
        XmlNode *document = next(documentReader);
        if (document == nullptr) {
            if (XmlRecordReaderAtEnd(documentReader)) {
                break;
            }
            continue; /* an empty field */
        }
        if (XmlRecordIsLineEnd(document)) {
            XmlFree(document);
            return record;
        }
        if (unparsed && document->nodeType == XmlKindText) {
            ExceptSetError("XmlRecordUnParsed", "IE", "Internal Error", "", "", 2);
            XmlFree(document);
            continue;
        }
        XmlAppendChild(record, document);
    }
    if (record->firstChild != nullptr) {
        return record;
    }
    XmlFree(record);
    return nullptr;
}

/* The pointer container of a record reader (its second child). */
XmlNode *XmlRecordPointer(XmlNode *recordReader) {
    return recordReader->firstChild != nullptr ? recordReader->firstChild->nextSibling : nullptr;
}

} // namespace

/* ==== Records =============================================================================== */

XmlNode *XmlRecordCreate(void) {
    XmlNode *record = XmlNodeCreate(XmlKindRecord);
    if (record != nullptr) {
        record->name = const_cast<char *>("#record");
    }
    return record;
}

void XmlRecordFilePrint(XmlNode *record, FILE *stream) {
    record->nextNode = record->firstChild;
    while (XmlNode *field = XmlNextNode(record)) {
        XmlFilePrint(field, stream);
        if (field->nextSibling != nullptr) {
            fputc('\t', stream);
        }
    }
    fputc('\n', stream);
}

char *XmlRecordToString(Buffer *buffer, XmlNode *record) {
    record->nextNode = record->firstChild;
    while (XmlNode *field = XmlNextNode(record)) {
        XmlToStringRecursive(buffer, field);
        if (field->nextSibling != nullptr) {
            BufferStrcat(buffer, "\t");
        }
    }
    return BufferStrcat(buffer, "\n");
}

char *XmlRecordKeyString(XmlNode *node) {
    if (node == nullptr || node->nodeType != XmlKindRecord || node->firstChild == nullptr ||
        node->firstChild->firstChild == nullptr) {
        return nullptr;
    }
    return node->firstChild->firstChild->value;
}

char *XmlRecordDocumentString(XmlNode *node) {
    if (node == nullptr || node->nodeType != XmlKindRecord || node->lastChild == nullptr) {
        return nullptr;
    }
    XmlNode *document = node->lastChild;
    if (document->unparsed) {
        return document->firstChild != nullptr ? document->firstChild->value : nullptr;
    }
    free(XmlRecordDocumentStr);
    XmlRecordDocumentStr = strdup(XmlToString(document));
    if (XmlRecordDocumentStr == nullptr) {
        ExceptSetError("XmlNode", "MA", "memory allocation failed", "", "", 2);
    }
    return XmlRecordDocumentStr;
}

/* ==== Record readers ======================================================================== */

XmlNode *XmlRecordReaderCreate(void) {
    XmlNode *recordReader = XmlElementCreate("#recordReader");
    if (recordReader == nullptr) {
        return nullptr;
    }
    XmlAppendChild(recordReader, XmlDocumentReaderCreate());
    XmlNode *pointer = XmlContainerCreate(XmlContainerKindRecordPointer);
    if (pointer != nullptr) {
        pointer->name = const_cast<char *>("#recordPointer");
    }
    XmlAppendChild(recordReader, pointer);
    return recordReader;
}

XmlNode *XmlRecordReaderOpen(XmlNode *recordReader, const char *path) {
    return XmlDocumentReaderOpen(recordReader->firstChild, path);
}

XmlNode *XmlRecordReaderSetFile(XmlNode *recordReader, FILE *stream) {
    return XmlDocumentReaderSetFile(recordReader->firstChild, stream);
}

void XmlRecordReaderClose(XmlNode *recordReader) {
    XmlDocumentReaderClose(recordReader->firstChild);
}

/* The container release has no rule for a record pointer, so the record goes first and the
 * container is left owning nothing. */
void XmlRecordReaderFree(XmlNode *recordReader) {
    if (recordReader == nullptr) {
        return;
    }
    if (XmlNode *pointer = XmlRecordPointer(recordReader)) {
        XmlFree(static_cast<XmlNode *>(static_cast<void *>(pointer->value)));
        pointer->value = nullptr;
        pointer->valueToFree = 0;
    }
    XmlFree(recordReader);
}

XmlNode *XmlRecordReaderGets(XmlNode *recordReader) {
    XmlNode *pointer = XmlRecordPointer(recordReader);
    if (pointer->value != nullptr) {
        XmlFree(static_cast<XmlNode *>(static_cast<void *>(pointer->value)));
        pointer->value = nullptr;
        pointer->valueToFree = 0;
    }
    XmlNode *record = XmlRecordCreateFromReader(recordReader);
    if (record != nullptr) {
        pointer->value = static_cast<char *>(static_cast<void *>(record));
        pointer->valueToFree = 1;
    }
    return record;
}

XmlNode *XmlRecordCreateFromReader(XmlNode *recordReader) {
    return XmlRecordRead(recordReader, XmlDocumentCreateFromReader, false);
}

XmlNode *XmlRecordUnparsedCreateFromReader(XmlNode *recordReader) {
    return XmlRecordRead(recordReader, XmlDocumentUnparsedCreateFromReader, true);
}

/* ==== Standard input ======================================================================== */

XmlNode *XmlStdinRecordReaderCreate(void) {
    XmlStdinRecordReader = XmlRecordReaderCreate();
    if (XmlStdinRecordReader != nullptr) {
        XmlRecordReaderSetFile(XmlStdinRecordReader, stdin);
    }
    XmlStdinRecord = nullptr;
    return XmlStdinRecordReader;
}

XmlNode *XmlStdinNextRecord(void) {
    if (XmlStdinRecordReader == nullptr && XmlStdinRecordReaderCreate() == nullptr) {
        return nullptr;
    }
    XmlStdinRecord = XmlRecordReaderGets(XmlStdinRecordReader);
    /* Never left pointing into the record just released. */
    XmlInputDocumentElement = nullptr;
    if (XmlStdinRecord != nullptr && XmlStdinRecord->lastChild != nullptr) {
        XmlInputDocumentElement = XmlStdinRecord->lastChild->lastChild;
    }
    return XmlStdinRecord;
}
