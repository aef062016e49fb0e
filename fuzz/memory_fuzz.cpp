// Fuzz target: the bot loading an arbitrary memory file, learning and answering a few entries,
// and saving its memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    return 0;
}
