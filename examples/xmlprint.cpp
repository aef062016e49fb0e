// xmlprint FILE: reads the first document of an XML file and writes it back on standard output.
//
// The reader keeps every character of the text (white space, entity references) and the writer
// adds none, so a file holding one element prints back as it stands, followed by a line end.
// A malformed file is reported by the library on standard error and ends the program (status 1).
#include <stdio.h>

#include "XmlNode.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xmlprint FILE\n");
        return 2;
    }
    XmlNode *root = XmlFromFile(argv[1]);
    if (root == nullptr) {
        // XmlFromFile does not tell a missing file from an empty one: both have no document.
        fprintf(stderr, "xmlprint: %s: no XML document (missing or empty file)\n", argv[1]);
        return 1;
    }
    XmlFilePrint(root, stdout);
    printf("\n");
    XmlFree(root);
    return 0;
}
