// Fuzz target: the bot loading an arbitrary memory file, learning and answering a few entries,
// and saving its memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "kavri.h"

namespace {

const char *FuzzMemoryDir() {
    static char dir[] = "/tmp/kavri-fuzz-memory.XXXXXX";
    static bool made = mkdtemp(dir) != nullptr;
    return made ? dir : "/tmp";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzQuietInit();
    static const std::string in = std::string(FuzzMemoryDir()) + "/kavri.xml";
    static const std::string out = std::string(FuzzMemoryDir()) + "/saved.xml";
    FILE *file = fopen(in.c_str(), "wb");
    if (file == nullptr)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);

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
