// Fuzz target: the whole console dialogue on arbitrary standard-input lines, commands included,
// against a small memory, and whatever the dialogue saved must load again and come back to the
// same bytes through kavri-mem's export and import. The first byte chooses
// the command line and the bot's name; the rest is standard input (where "@person" gives the
// person any name).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"
#include "kavriConsole.h"
#include "kavriMem.h"

namespace {

/* The small memory under the bot's name `name` (as the file holds it). */
std::string FuzzSmallMemory(const char *name) {
    return std::string("<kavri><name>") + name +
           "</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
           "<reply ur=\"10\"><value>Hi</value><cooc>10</cooc></reply></replies></sentence>"
           "<sentence><value>Hi</value><occ>1</occ><replies><reply><value>Hello</value>"
           "<cooc>1</cooc></reply></replies></sentence></mem></kavri>\n";
}

/* The bytes of the file at `path`. */
std::string FuzzReadFile(const char *path) {
    std::string bytes;
    if (FILE *file = fopen(path, "rb")) {
        char piece[4096];
        size_t got;
        while ((got = fread(piece, 1, sizeof piece, file)) > 0) {
            bytes.append(piece, got);
        }
        fclose(file);
    }
    return bytes;
}

/* `memory`'s JSON Lines export imported again and saved as `path`: false when import refused it. */
bool FuzzExportImport(Kavri *memory, const char *path) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (out == nullptr) {
        FuzzSetupFailed("open a stream for", "the export");
    }
    const KavriMemOptions options;
    const bool written = KavriMemWriteJsonLines(memory, options, out);
    fclose(out);
    std::vector<char> exported(text, text + size);
    free(text);
    if (!written) {
        return false;
    }
    FILE *in = FuzzInputStream(exported);
    std::string error;
    Kavri *imported = KavriMemReadText(in, options, "export", error);
    fclose(in);
    if (imported == nullptr) {
        fprintf(stderr, "the export of what the dialogue saved is refused: %s\n", error.c_str());
        return false;
    }
    const bool saved = KavriSave(imported, path) == 0;
    KavriRelease(imported);
    return saved;
}

// The dialogue target names its files by relative path, so the process must already be inside the
// temporary directory when they are written.
void FuzzEnterWorkDir() {
    std::string dir = FuzzMakeWorkDir("dialogue");
    if (chdir(dir.c_str()) != 0)
        FuzzSetupFailed("enter", dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (FuzzEnterWorkDir(), true);
    (void)ready;
    FuzzQuietInit();
    if (size == 0)
        return 0;
    // Names that are part of an escape or hold one.
    const char *botNames[] = {"KAVRI", "t", "&amp;", "a &lt;b&gt;"};
    const std::string memory = FuzzSmallMemory(botNames[(data[0] / 4) % 4]);
    FuzzWriteFile("kavri.xml", memory.data(), memory.size());

    char program[] = "kavri", p[] = "-p", person[] = "Ann", f[] = "-f", path[] = "lessons.txt",
         bad[] = "-x";
    char *commandLines[][4] = {{program}, {program, p, person}, {program, f, path}, {program, bad}};
    int counts[] = {1, 3, 3, 2};
    unsigned choice = data[0] % 4;

    std::vector<char> input(data + 1, data + size);
    FILE *stream = FuzzInputStream(input);
    FILE *savedStdin = stdin;
    stdin = stream;
    optind = 1;
    FuzzRunCatchingExit([&] { KavriDialogue(counts[choice], commandLines[choice]); });
    stdin = savedStdin;
    fclose(stream);

    // Not under FuzzRunCatchingExit: a saved memory that ends the process is a finding.
    char *error = nullptr;
    Kavri *saved = KavriOpen("kavri.xml", 0, &error);
    if (saved == nullptr) {
        fprintf(stderr, "the dialogue saved a memory that does not load: %s\n", error);
        abort();
    }
    const bool roundTrip = FuzzExportImport(saved, "again.xml");
    KavriRelease(saved);
    if (!roundTrip || FuzzReadFile("again.xml") != FuzzReadFile("kavri.xml")) {
        fprintf(stderr, "the dialogue's memory does not come back through export and import\n");
        abort();
    }
    return 0;
}
