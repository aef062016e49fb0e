// Fuzz target: kavri-mem's import of a memory's text, read both as JSON Lines and as TSV. The
// oracle is import's promise: every text it accepts gives a memory that KavriOpen loads, whose
// export is the export of the memory built, and whose export imported again saves the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kavriMem.h"

namespace {

[[noreturn]] void ImportFuzzBroken(const char *promise, const std::string &detail) {
    // On descriptor 2: the stderr stream goes to /dev/null (FuzzSupport.h).
    dprintf(2, "import: %s\n%s\n", promise, detail.c_str());
    abort();
}

std::string ImportFuzzBytesOf(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/* The text `kavri` exports in the form of `options`. */
std::string ImportFuzzExport(Kavri *kavri, const KavriMemOptions &options) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (out == nullptr) {
        FuzzSetupFailed("open a stream for", "the export");
    }
    const bool written = options.tsv ? KavriMemWriteTsv(kavri, options, out)
                                     : KavriMemWriteJsonLines(kavri, options, out);
    fclose(out);
    std::string exported(text, size);
    free(text);
    if (!written) {
        ImportFuzzBroken("an export to memory failed", exported);
    }
    return exported;
}

/* The memory that `text` imports to, or null when it is refused. */
Kavri *ImportFuzzRead(std::string text, const KavriMemOptions &options) {
    std::vector<char> bytes(text.begin(), text.end());
    FILE *in = FuzzInputStream(bytes);
    std::string error;
    Kavri *kavri = KavriMemReadText(in, options, "fuzz", error);
    fclose(in);
    return kavri;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzQuietInit();
    static const std::string dir = FuzzMakeWorkDir("import");
    static const std::string saved = dir + "/saved.xml";
    static const std::string again = dir + "/again.xml";
    const std::string input(reinterpret_cast<const char *>(data), size);

    for (const bool tsv : {false, true}) {
        KavriMemOptions options;
        options.tsv = tsv;
        Kavri *built = ImportFuzzRead(input, options);
        if (built == nullptr) {
            continue;
        }
        const std::string exported = ImportFuzzExport(built, options);
        if (KavriSave(built, saved.c_str()) != 0) {
            FuzzSetupFailed("save", saved.c_str());
        }
        KavriRelease(built);

        char *error = nullptr;
        Kavri *loaded = KavriOpen(saved.c_str(), KavriOpenKeepUncounted, &error);
        if (loaded == nullptr) {
            ImportFuzzBroken("an imported memory is refused", error != nullptr ? error : "");
        }
        const std::string reexported = ImportFuzzExport(loaded, options);
        KavriRelease(loaded);
        if (reexported != exported) {
            ImportFuzzBroken("a loaded memory exports another text",
                             exported + "\n----\n" + reexported);
        }

        Kavri *reimported = ImportFuzzRead(exported, options);
        if (reimported == nullptr) {
            ImportFuzzBroken("an export is refused by import", exported);
        }
        if (KavriSave(reimported, again.c_str()) != 0) {
            FuzzSetupFailed("save", again.c_str());
        }
        KavriRelease(reimported);
        if (ImportFuzzBytesOf(again) != ImportFuzzBytesOf(saved)) {
            ImportFuzzBroken("an export imported again saves other bytes", exported);
        }
    }
    return 0;
}
