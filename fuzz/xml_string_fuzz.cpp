// Fuzz target: the tree parser on arbitrary text, then the writer, a deep copy and the release
// of both trees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "XmlNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzQuietInit();
    std::string text(reinterpret_cast<const char *>(data), size); // NUL-terminated copy
    FuzzRunCatchingExit([&] {
        XmlNode *root = XmlFromString(text.c_str());
        if (root == nullptr)
            return;
        XmlToString(root);
        XmlFilePrint(root, stdout);
        XmlNode *copy = XmlClone(root);
        if (copy != nullptr) {
            XmlToString(copy);
            XmlFree(copy);
        }
        XmlFree(root);
    });
    return 0;
}
