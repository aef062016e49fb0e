/*
 * XmlDocument.cpp: documents and fragments, the document readers built on the unit splitter, file
 * loading, and the standard-input document lookups of the record readers.
 *
 * A document reader turns each line field of its stream into an unparsed document or fragment
 * (text nodes holding the units' raw text), which XmlDocumentParse then parses in place with
 * XmlFromString. The reader's nodeSpecific flag remembers a line end not yet handed out.
 */
#include <stdlib.h>
#include <string.h>

#include "BufferParser.h"
#include "BufferParserXml.h"
#include "Except.h"
#include "XmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* The stream reader behind a document reader. */
BufferParser *XmlDocumentStreamReader(XmlNode *reader) {
    // The container's value is declared as a char pointer but holds the BufferParser that
    // XmlDocumentReaderCreate put there, hence the cast. It is null when that parser could not be
    // created.
    return static_cast<BufferParser *>(static_cast<void *>(reader->value));
}

// Plain range tests keep the answer independent of the locale, and bytes above 127 are never
// letters.
inline bool XmlDocumentIsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Units from this many bytes on change hands instead of being copied. A 17 MB memory file is one
 * unit: its copy cost 17 MB of peak memory and 0.015 s of the 0.25 s load. */
constexpr int32_t kXmlDocumentTakenUnitBytes = 64 * 1024;

/* A new unparsed text node holding a unit's raw text, the text of the stream reader's output. A
 * long unit's block is handed to the node and the output gets a fresh one; the output is reset
 * by the next unit anyway. */
XmlNode *XmlDocumentUnitNode(BufferParser *streamReader) {
    Buffer *output = streamReader->output;
    // A unit of 65535 bytes is still copied by XmlTextCreate; one of 65536 bytes takes the path
    // below.
    if (output->length < kXmlDocumentTakenUnitBytes) {
        XmlNode *node = XmlTextCreate(output->buf);
        if (node != nullptr) {
            node->unparsed = 1;
        }
        return node;
    }
    XmlNode *node = XmlNodeCreate(XmlKindText);
    if (node == nullptr) {
        return nullptr;
    }
    node->name = XmlNodeConstant("#text");
    node->value = BufferTakeText(output);
    // When the block cannot be handed over, the text is copied instead, so a long unit still gets
    // its node.
    if (node->value == nullptr) {
        node->value = XmlNodeStrdup(output->buf);
    }
    // The node owns its text on both paths, taken or copied, so the flag is set whenever there is
    // text to release.
    node->valueToFree = node->value != nullptr;
    node->unparsed = 1;
    return node;
}

} // namespace

/* ==== Documents and fragments =============================================================== */

XmlNode *XmlDocumentCreate(const char *str) {
    // The string must not be null, since strdup reads it at once. The document keeps its own copy,
    // so the caller's string may go afterwards.
    char *copy = strdup(str);
    if (copy == nullptr) {
        ExceptSetError("XmlNode", "MA", "memory allocation failed", "", "", 2);
    }
    XmlNode *document = XmlNodeCreate(XmlKindDocument);
    if (document == nullptr) {
        free(copy);
        return nullptr;
    }
    document->name = copy;
    document->nameToFree = copy != nullptr;
    return document;
}

XmlNode *XmlDocumentFragmentCreate(void) {
    XmlNode *fragment = XmlNodeCreate(XmlKindDocumentFragment);
    if (fragment != nullptr) {
        // The name is a literal, so nameToFree is not set here; it must never reach free.
        fragment->name = const_cast<char *>("#documentFragment");
    }
    return fragment;
}

// Wraps one node and makes it the wrapper's child. For raw text the first two characters decide:
// "<item>" gives a document, while "<!--", "<?" or plain text gives a fragment. The name
// "#document" is a placeholder that XmlDocumentParse replaces once the root element is known.
XmlNode *XmlDocumentCreateFromElement(XmlNode *e1) {
    XmlNode *wrapper;
    if (e1->unparsed) {
        const char *text = e1->value;
        const bool element = text != nullptr && text[0] == '<' && XmlDocumentIsAsciiLetter(text[1]);
        wrapper = element ? XmlDocumentCreate("#document") : XmlDocumentFragmentCreate();
        if (wrapper != nullptr) {
            wrapper->unparsed = 1;
        }
    } else if (e1->nodeType == XmlKindElement && e1->name != nullptr) {
        wrapper = XmlDocumentCreate(e1->name);
    } else {
        wrapper = XmlDocumentFragmentCreate();
    }
    XmlAppendChild(wrapper, e1);
    return wrapper;
}

// Replaces raw text children with parsed nodes and returns the same node, so pointers to the
// document stay valid. A document has only its first child parsed, which suffices for the single
// raw node that XmlDocumentCreateFromElement gives it.
XmlNode *XmlDocumentParse(XmlNode *d1) {
    if (d1->nodeType == XmlKindDocument) {
        if (XmlNode *raw = d1->firstChild) {
            XmlNode *parsed = XmlFromString(raw->value);
            XmlFree(raw);
            /* Raw text that yields no node leaves the document empty, keeping its name. */
            if (parsed != nullptr) {
                XmlAppendChild(d1, parsed);
                if (parsed->name != nullptr) {
                    // The document takes its root's name: "#document" around "<item>" becomes
                    // "item".
                    XmlReplaceName(d1, parsed->name);
                }
            }
        }
        d1->unparsed = 0;
    } else if (d1->nodeType == XmlKindDocumentFragment) {
        // The walk uses the node's own cursor, which has to be past the raw node before that node
        // is freed. Parsed nodes go in before the raw one, so they keep its place in the order and
        // are not visited again.
        d1->nextNode = d1->firstChild;
        while (XmlNode *raw = XmlNextNode(d1)) {
            XmlInsertBefore(raw, XmlFromString(raw->value));
            XmlFree(raw);
        }
        d1->unparsed = 0;
    } else {
        ExceptSetError("XmlDocument", "NY", "Not Yet Implemented", "", "", 2);
    }
    return d1;
}

/* Documents and fragments print as their children, one after the other. */
void XmlDocumentFilePrint(XmlNode *d1, FILE *f1) {
    // Printing moves the document's nextNode cursor, so it must not run inside another walk over
    // the same document's children.
    d1->nextNode = d1->firstChild;
    while (XmlNode *child = XmlNextNode(d1)) {
        XmlFilePrint(child, f1);
    }
}

void XmlDocumentFragmentFilePrint(XmlNode *d1, FILE *f1) {
    XmlDocumentFilePrint(d1, f1);
}

/* ==== Document readers ====================================================================== */

XmlNode *XmlDocumentReaderCreate(void) {
    XmlNode *reader = XmlContainerCreate(XmlContainerKindDocumentReader);
    if (reader == nullptr) {
        return nullptr;
    }
    reader->name = const_cast<char *>("#documentReader");
    reader->value = static_cast<char *>(static_cast<void *>(BufferParserCreate()));
    reader->valueToFree = reader->value != nullptr;
    return reader;
}

XmlNode *XmlDocumentReaderOpen(XmlNode *reader, const char *path) {
    // A line end still pending from an earlier stream must not show up as the first result of the
    // new one.
    reader->nodeSpecific = 0;
    return BufferParserOpen(XmlDocumentStreamReader(reader), path) != nullptr ? reader : nullptr;
}

XmlNode *XmlDocumentReaderSetFile(XmlNode *reader, FILE *stream) {
    reader->nodeSpecific = 0;
    BufferParserSetFile(XmlDocumentStreamReader(reader), stream);
    return reader;
}

void XmlDocumentReaderClose(XmlNode *reader) {
    BufferParserClose(XmlDocumentStreamReader(reader));
}

void XmlDocumentReaderFree(XmlNode *reader) {
    if (reader == nullptr) {
        return;
    }
    // Closing has to come first, because the stream reader is reached through the node that
    // XmlFree releases.
    XmlDocumentReaderClose(reader);
    XmlFree(reader);
}

// Returns the next field unparsed. With the units "<a>", tab, "<b>", line end, the calls give a
// document for "<a>", a document for "<b>", then a text node "\n". Null means either an empty
// field or the end of input; XmlDocumentReaderAtEnd tells them apart.
XmlNode *XmlDocumentUnparsedCreateFromReader(XmlNode *reader) {
    if (reader->nodeSpecific) {
        reader->nodeSpecific = 0;
        return XmlTextCreate("\n");
    }
    BufferParser *streamReader = XmlDocumentStreamReader(reader);
    if (streamReader == nullptr || streamReader->file == nullptr) {
        return nullptr;
    }
    XmlNode *firstUnit = nullptr;
    XmlNode *fragment = nullptr;
    for (;;) {
        const char *unit = BufferParserGetXmlUnit(streamReader);
        if (unit == nullptr) {
            // Units gathered before the end of input are still returned below as the last field.
            BufferParserClose(streamReader);
            break;
        }
        if (unit[0] == '\t' && unit[1] == '\0') {
            break;
        }
        if (unit[0] == '\n' && unit[1] == '\0') {
            // The field is returned first; the flag makes the next call deliver the line end.
            reader->nodeSpecific = 1;
            break;
        }
        // The text must be taken before the next unit is read, as that resets the output.
        XmlNode *node = XmlDocumentUnitNode(streamReader);
        if (fragment != nullptr) {
            XmlAppendChild(fragment, node);
        } else if (firstUnit != nullptr) {
            // A fragment is made only when a second unit arrives. The first unit moves in ahead of
            // it, which keeps the stream order.
            fragment = XmlDocumentFragmentCreate();
            if (fragment != nullptr) {
                fragment->unparsed = 1;
            }
            XmlAppendChild(fragment, firstUnit);
            XmlAppendChild(fragment, node);
        } else {
            firstUnit = node;
        }
    }
    return XmlDocumentCreateFromReaderEndUnit(reader, fragment, firstUnit);
}

XmlNode *XmlDocumentCreateFromReaderEndUnit(XmlNode *reader, XmlNode *fragment,
                                            XmlNode *firstUnit) {
    (void)reader;
    // The fragment is tested first because it already contains firstUnit.
    if (fragment != nullptr) {
        return fragment;
    }
    if (firstUnit != nullptr) {
        return XmlDocumentCreateFromElement(firstUnit);
    }
    return nullptr;
}

XmlNode *XmlDocumentCreateFromReader(XmlNode *reader) {
    XmlNode *document = XmlDocumentUnparsedCreateFromReader(reader);
    // A text node here is the line end marker, which has nothing to parse.
    if (document == nullptr || document->nodeType == XmlKindText) {
        return document;
    }
    return XmlDocumentParse(document);
}

int XmlDocumentReaderAtEnd(XmlNode *reader) {
    const BufferParser *streamReader = XmlDocumentStreamReader(reader);
    // A closed stream with a line end pending is not yet at its end, since one more call returns
    // "\n".
    return (streamReader == nullptr || streamReader->file == nullptr) && !reader->nodeSpecific;
}

// Returns the first element of the next field that has one, detached and owned by the caller.
// Empty fields and line ends are skipped, and the field's other nodes are released.
XmlNode *XmlDocumentReaderNextElement(XmlNode *reader) {
    for (;;) {
        XmlNode *document = XmlDocumentCreateFromReader(reader);
        if (document == nullptr) {
            if (XmlDocumentReaderAtEnd(reader)) {
                return nullptr;
            }
            continue;
        }
        if (document->nodeType == XmlKindElement) {
            return document;
        }
        for (XmlNode *child = document->firstChild; child != nullptr; child = child->nextSibling) {
            if (child->nodeType == XmlKindElement) {
                // Detaching must precede the release of the document, which would otherwise take
                // the element with it.
                XmlRemoveChild(child);
                XmlFree(document);
                return child;
            }
        }
        XmlFree(document);
    }
}

/* ==== File loading ========================================================================== */

XmlNode *XmlFromFile(const char *path) {
    XmlNode *reader = XmlDocumentReaderCreate();
    if (reader == nullptr) {
        return nullptr;
    }
    if (XmlDocumentReaderOpen(reader, path) == nullptr) {
        XmlDocumentReaderFree(reader);
        return nullptr;
    }
    XmlNode *document = XmlDocumentCreateFromReader(reader);
    XmlDocumentReaderFree(reader);
    if (document == nullptr) {
        return nullptr;
    }
    XmlNode *first = document->firstChild;
    if (first != nullptr) {
        XmlRemoveChild(first);
    }
    XmlFree(document);
    return first;
}

/* ==== Standard-input document lookups ======================================================= */

XmlNode *XmlInputNextDocumentElement(void) {
    XmlNode *record = XmlStdinNextRecord();
    if (record == nullptr || record->lastChild == nullptr) {
        return nullptr;
    }
    // The result is the first child of the record's last field and stays linked in the record, so
    // it must not be freed on its own.
    return record->lastChild->firstChild;
}

// Reads on through the records until one matches, so records passed over are consumed. The element
// found stays inside its record.
XmlNode *XmlInputNextElementWithName(const char *name) {
    while (XmlNode *record = XmlStdinNextRecord()) {
        record->nextNode = record->firstChild;
        while (XmlNode *field = XmlNextNode(record)) {
            if (field->nodeType != XmlKindElement && field->nodeType != XmlKindDocument &&
                field->nodeType != XmlKindDocumentFragment) {
                continue;
            }
            XmlNode *found = XmlGetFirstChildByTagName(field, name);
            if (found != nullptr && found->nodeType == XmlKindElement) {
                return found;
            }
        }
    }
    return nullptr;
}
