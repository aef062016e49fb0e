// Runs a fuzz target's entry point over files, without libFuzzer, so that the seed corpora and
// every input that once crashed are replayed as ordinary tests. Arguments: files or directories.
//
// Every input must leave the process with the descriptors it found: an input that ends the
// process part-way abandons the streams the code under test held, and the harness has to close
// them (a descriptor lost per such input ends a long fuzzing run in "Too many open files").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<char> FuzzReadInput(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        FuzzSetupFailed("read", file.c_str());
    return bytes;
}

std::string FuzzDescriptorList(const std::vector<int> &descriptors) {
    std::string list;
    for (int fd : descriptors)
        list += (list.empty() ? "" : " ") + std::to_string(fd);
    return list;
}

} // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    // Absolute, since a target may change its working directory (the dialogue's).
    std::vector<fs::path> files;
    for (int i = 1; i < argc; i++) {
        std::error_code error;
        fs::path argument = fs::absolute(argv[i]);
        if (fs::is_directory(argument, error)) {
            for (const auto &entry : fs::directory_iterator(argument))
                if (entry.is_regular_file() && entry.path().filename() != ".keep")
                    files.push_back(entry.path());
        } else if (fs::is_regular_file(argument, error)) {
            files.push_back(argument);
        } else {
            errno = ENOENT;
            FuzzSetupFailed("replay", argv[i]);
        }
    }

    // libFuzzer starts with the empty input too; here it also opens what a target keeps for the
    // whole process, so that the descriptors open after it are the ones every input must leave.
    uint8_t empty = 0;
    LLVMFuzzerTestOneInput(&empty, 0);
    const std::vector<int> expected = FuzzOpenDescriptors();

    int status = 0;
    size_t replayed = 0;
    for (const fs::path &file : files) {
        replayed++;
        std::vector<char> bytes = FuzzReadInput(file);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        std::vector<int> now = FuzzOpenDescriptors();
        if (now != expected) {
            // stdout itself may point at /dev/null
            dprintf(2, "%s: open descriptors were {%s} before the input, {%s} after it\n",
                    file.c_str(), FuzzDescriptorList(expected).c_str(),
                    FuzzDescriptorList(now).c_str());
            status = 1;
            break;
        }
    }
    dprintf(1, "replayed %zu inputs, %ld of them ended the process\n", replayed, FuzzExits);
    return status;
}
