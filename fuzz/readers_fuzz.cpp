// Fuzz target: the unit splitter, the line reader, the document reader and the record reader on
// arbitrary streams. The first byte chooses the reader; the rest is the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BufferParserXml.h"
#include "FuzzSupport.h"
#include "XmlNode.h"

namespace {

void FuzzSplitter(BufferParser *reader) {
    while (BufferParserGetXmlUnit(reader) != nullptr) {
    }
}

void FuzzLines(BufferParser *reader) {
    while (Buffer *line = BufferParserGetNextXmlRecord(reader))
        BufferFree(line);
}

void FuzzDocuments(XmlNode *reader) {
    // A line that begins with a tab gives null before the end of input too, so the walk
    // ends after a bounded number of null results.
    for (int empty = 0; empty < 64;) {
        XmlNode *document = XmlDocumentCreateFromReader(reader);
        if (document == nullptr) {
            empty++;
            continue;
        }
        XmlToString(document);
        XmlFree(document);
    }
}

void FuzzRecords(XmlNode *reader) {
    while (XmlNode *record = XmlRecordReaderGets(reader)) {
        XmlRecordFilePrint(record, stdout);
        XmlRecordKeyString(record);
        XmlRecordDocumentString(record);
    }
}

// Gives `stream` to `reader`, runs `walk` on it and releases it, also when the run ends the
// process part-way.
template <typename Reader, typename SetFile, typename Walk, typename Release>
void FuzzWithReader(Reader *reader, FILE *stream, SetFile setFile, Walk walk, Release release) {
    setFile(reader, stream);
    auto releaseOnce = [&reader, release] {
        release(reader);
        reader = nullptr;
    };
    FuzzRunCatchingExit([&] { walk(reader); }, releaseOnce);
    releaseOnce();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzQuietInit();
    if (size == 0)
        return 0;
    // A stream over a private copy of the input; the reader that receives it owns and closes it.
    std::vector<char> copy(data + 1, data + size);
    FILE *stream = FuzzInputStream(copy);
    // The reader is made and released here, outside the run, so that a run that ends the
    // process part-way still gives it back (before the leftover descriptors are closed).
    switch (data[0] % 4) {
    case 0:
        FuzzWithReader(BufferParserCreate(), stream, BufferParserSetFile, FuzzSplitter,
                       BufferParserFree);
        break;
    case 1:
        FuzzWithReader(BufferParserCreate(), stream, BufferParserSetFile, FuzzLines,
                       BufferParserFree);
        break;
    case 2:
        FuzzWithReader(XmlDocumentReaderCreate(), stream, XmlDocumentReaderSetFile, FuzzDocuments,
                       XmlDocumentReaderFree);
        break;
    default:
        FuzzWithReader(XmlRecordReaderCreate(), stream, XmlRecordReaderSetFile, FuzzRecords,
                       XmlRecordReaderFree);
        break;
    }
    return 0;
}
