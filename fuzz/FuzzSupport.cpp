// What every fuzz target shares: the exit() that jumps back into the target, the quiet output,
// the set-up steps that abort with a reason when they fail, and the descriptor bookkeeping that
// closes what an abandoned run left open.
#include "FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <unistd.h>

// ==== The wrapped exit ==========================================================================

extern "C" {
long FuzzReports = 0;
long FuzzExits = 0;
int FuzzExitArmed = 0;
jmp_buf FuzzExitJump;

[[noreturn]] void __real_exit(int status);

// Stands in for exit() in the code under test (linked with -Wl,--wrap=exit).
[[noreturn]] void __wrap_exit(int status) {
    if (FuzzExitArmed)
        longjmp(FuzzExitJump, 1);
    __real_exit(status);
}
}

// ==== Private helpers ===========================================================================

namespace {

void FuzzCountReport(Exception *) {
    FuzzReports++;
}

// The directories FuzzMakeWorkDir made, removed at exit.
std::vector<std::string> &FuzzWorkDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

void FuzzRemoveWorkDirs() {
    for (const std::string &dir : FuzzWorkDirs()) {
        std::error_code ignored; // a directory already gone is what we want
        std::filesystem::remove_all(dir, ignored);
    }
}

} // namespace

// ==== Set-up ====================================================================================

void FuzzQuietInit() {
    static bool done = false;
    if (done)
        return;
    done = true;
    FILE *quietOut = fopen("/dev/null", "w");
    if (quietOut == nullptr)
        FuzzSetupFailed("open", "/dev/null");
    FILE *quietErr = fopen("/dev/null", "w");
    if (quietErr == nullptr)
        FuzzSetupFailed("open", "/dev/null");
    stdout = quietOut;
    stderr = quietErr;
    ExceptOnGlobal(FuzzCountReport);
}

void FuzzSetupFailed(const char *what, const char *path) {
    int error = errno;
    // Descriptor 2 itself: the stderr FILE pointer goes to /dev/null once the target is quiet.
    dprintf(2, "fuzz: cannot %s %s: %s\n", what, path, error != 0 ? strerror(error) : "failed");
    abort();
}

std::string FuzzMakeWorkDir(const char *name) {
    std::string dir = std::string("/tmp/kavri-fuzz-") + name + ".XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        FuzzSetupFailed("make directory", dir.c_str());
    if (FuzzWorkDirs().empty())
        atexit(FuzzRemoveWorkDirs);
    FuzzWorkDirs().push_back(dir);
    return dir;
}

void FuzzWriteFile(const char *path, const void *data, size_t size) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr)
        FuzzSetupFailed("create", path);
    errno = 0;
    if (fwrite(data, 1, size, file) != size)
        FuzzSetupFailed("write", path);
    if (fclose(file) != 0)
        FuzzSetupFailed("close", path);
}

FILE *FuzzInputStream(std::vector<char> &bytes) {
    FILE *stream =
        bytes.empty() ? fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
    if (stream == nullptr)
        FuzzSetupFailed("open a stream over the input", bytes.empty() ? "/dev/null" : "(memory)");
    return stream;
}

// ==== Descriptors ===============================================================================

std::vector<int> FuzzOpenDescriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        FuzzSetupFailed("list", "/proc/self/fd");
    // The listing holds a descriptor of its own, usually the lowest free one: counted as open,
    // it would hide the next file the code under test opens in its place.
    int listing = dirfd(dir);
    std::vector<int> open;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = atoi(entry->d_name);
        if (fd != listing)
            open.push_back(fd);
    }
    closedir(dir);
    std::sort(open.begin(), open.end());
    return open;
}

void FuzzCloseDescriptorsSince(const std::vector<int> &before) {
    for (int fd : FuzzOpenDescriptors())
        if (fd > 2 && !std::binary_search(before.begin(), before.end(), fd))
            close(fd);
}
