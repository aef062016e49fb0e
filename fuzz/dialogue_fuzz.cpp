// Fuzz target: the whole console dialogue on arbitrary standard-input lines, commands included,
// against a small memory, and whatever the dialogue saved must load again. The first byte chooses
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

namespace {

/* The small memory under the bot's name `name` (as the file holds it). */
std::string FuzzSmallMemory(const char *name) {
    return std::string("<kavri><name>") + name +
           "</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
           "<reply ur=\"10\"><value>Hi</value><cooc>10</cooc></reply></replies></sentence>"
           "<sentence><value>Hi</value><occ>1</occ><replies><reply><value>Hello</value>"
           "<cooc>1</cooc></reply></replies></sentence></mem></kavri>\n";
}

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
    KavriRelease(saved);
    return 0;
}
