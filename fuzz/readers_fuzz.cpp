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

// A stream over a private copy of the input; the reader that receives it owns and closes it.
FILE *FuzzStream(std::vector<char> &copy) {
    if (copy.empty())
        return fopen("/dev/null", "r"); // fmemopen refuses an empty buffer
    return fmemopen(copy.data(), copy.size(), "r");
}

void FuzzSplitter(std::vector<char> &copy) {
    BufferParser *reader = BufferParserCreate();
    if (reader == nullptr)
        return;
    if (FILE *stream = FuzzStream(copy)) {
        BufferParserSetFile(reader, stream);
        while (BufferParserGetXmlUnit(reader) != nullptr) {
        }
    }
    BufferParserFree(reader);
}

void FuzzLines(std::vector<char> &copy) {
    BufferParser *reader = BufferParserCreate();
    if (reader == nullptr)
        return;
    if (FILE *stream = FuzzStream(copy)) {
        BufferParserSetFile(reader, stream);
        while (Buffer *line = BufferParserGetNextXmlRecord(reader))
            BufferFree(line);
    }
    BufferParserFree(reader);
}

void FuzzDocuments(std::vector<char> &copy) {
    XmlNode *reader = XmlDocumentReaderCreate();
    if (reader == nullptr)
        return;
    if (FILE *stream = FuzzStream(copy)) {
        XmlDocumentReaderSetFile(reader, stream);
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
    XmlDocumentReaderFree(reader);
}

void FuzzRecords(std::vector<char> &copy) {
    XmlNode *reader = XmlRecordReaderCreate();
    if (reader == nullptr)
        return;
    if (FILE *stream = FuzzStream(copy)) {
        XmlRecordReaderSetFile(reader, stream);
        while (XmlNode *record = XmlRecordReaderGets(reader)) {
            XmlRecordFilePrint(record, stdout);
            XmlRecordKeyString(record);
            XmlRecordDocumentString(record);
        }
    }
    XmlRecordReaderFree(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzQuietInit();
    if (size == 0)
        return 0;
    std::vector<char> copy(data + 1, data + size);
    unsigned mode = data[0] % 4;
    FuzzRunCatchingExit([&] {
        switch (mode) {
        case 0:
            FuzzSplitter(copy);
            break;
        case 1:
            FuzzLines(copy);
            break;
        case 2:
            FuzzDocuments(copy);
            break;
        default:
            FuzzRecords(copy);
            break;
        }
    });
    return 0;
}
