// Fuzz target: the bot loading an arbitrary memory file, learning and answering a few entries,
// and saving its memory; leniently (KavriCreate, which may end the process on a damaged file),
// and strictly (KavriOpen, which refuses a damaged file and must never end the process): what
// the strict load accepts, the library's reader reads, and what is saved loads back whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "kavri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzQuietInit();
    static const std::string dir = FuzzMakeWorkDir("memory");
    static const std::string in = dir + "/kavri.xml";
    static const std::string out = dir + "/saved.xml";
    FuzzWriteFile(in.c_str(), data, size);

    FuzzRunCatchingExit([&] {
        Kavri *kavri = KavriCreate(in.c_str());
        if (kavri == nullptr)
            return;
        for (const char *entry : {"hello", "Hi there", "hello", "KAVRI", "User & \"friends\""}) {
            KavriAddEntry(kavri, entry, "User", nullptr);
            free(KavriGetSentence(kavri, entry, "User"));
        }
        KavriSave(kavri, out.c_str());
        KavriKill(kavri);
    });

    // Not under FuzzRunCatchingExit: an accepted memory that ends the process is a finding.
    char *error = nullptr;
    Kavri *strict = KavriOpen(in.c_str(), 0, &error);
    free(error);
    if (strict != nullptr) {
        KavriAddEntry(strict, "hello", "User", nullptr);
        free(KavriGetSentence(strict, "hello", "User"));
        KavriSave(strict, out.c_str());
        KavriKill(strict);
        const auto bytesOf = [](const std::string &path) {
            std::ifstream file(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(file), {});
        };
        const std::string saved = bytesOf(out);
        Kavri *again = KavriOpen(out.c_str(), 0, &error);
        if (again == nullptr) {
            fprintf(stderr, "a saved memory is refused: %s\n", error);
            abort();
        }
        KavriSave(again, out.c_str());
        KavriKill(again);
        if (bytesOf(out) != saved) {
            fputs("a saved memory does not load back to the same bytes\n", stderr);
            abort();
        }
    }
    return 0;
}
