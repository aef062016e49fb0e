// Fuzz target: the whole console dialogue on arbitrary standard-input lines, commands included,
// against a small memory. The first byte chooses the command line; the rest is standard input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"
#include "kavriConsole.h"

namespace {

const char FuzzSmallMemory[] =
    "<kavri><name>KAVRI</name><mem><sentence><value>Hello</value><occ>2</occ><replies>"
    "<reply ur=\"10\"><value>Hi</value><cooc>10</cooc></reply></replies></sentence>"
    "<sentence><value>Hi</value><occ>1</occ><replies><reply><value>Hello</value>"
    "<cooc>1</cooc></reply></replies></sentence></mem></kavri>\n";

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
    FuzzWriteFile("kavri.xml", FuzzSmallMemory, sizeof FuzzSmallMemory - 1);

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
    return 0;
}
