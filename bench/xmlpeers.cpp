// kavri_xmlpeer: the load-and-save peers of the memory-file benchmark.
//
//   kavri_xmlpeer pugixml|libxml2 IN OUT
//
// Loads the XML file IN with the named library and writes it to OUT compact, with no
// declaration, which is the round trip the bot makes with its memory file at each run.
#include <cstdio>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <pugixml.hpp>

namespace {

int PeerPugixml(const char *in, const char *out) {
    pugi::xml_document document;
    if (!document.load_file(in))
        return 2;
    return document.save_file(out, "", pugi::format_raw | pugi::format_no_declaration) ? 0 : 3;
}

int PeerLibxml2(const char *in, const char *out) {
    xmlDocPtr document = xmlReadFile(in, nullptr, XML_PARSE_HUGE);
    if (!document)
        return 2;
    xmlSaveCtxtPtr save = xmlSaveToFilename(out, nullptr, XML_SAVE_NO_DECL);
    int status = save && xmlSaveDoc(save, document) >= 0 ? 0 : 3;
    if (save)
        xmlSaveClose(save);
    xmlFreeDoc(document);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "pugixml") == 0)
        return PeerPugixml(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "libxml2") == 0)
        return PeerLibxml2(argv[2], argv[3]);
    fprintf(stderr, "Usage: kavri_xmlpeer pugixml|libxml2 IN OUT\n");
    return 1;
}
