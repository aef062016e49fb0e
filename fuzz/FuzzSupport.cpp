#include "FuzzSupport.h"

#include <dirent.h>
#include <unistd.h>

extern "C" {
long FuzzReports = 0;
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

namespace {
void FuzzCountReport(Exception *) {
    FuzzReports++;
}
} // namespace

void FuzzQuietInit() {
    static bool done = false;
    if (done)
        return;
    done = true;
    stdout = fopen("/dev/null", "w");
    stderr = fopen("/dev/null", "w");
    ExceptOnGlobal(FuzzCountReport);
}

std::vector<bool> FuzzOpenDescriptors() {
    std::vector<bool> open(1024, false);
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir)) {
            int fd = atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd >= 0 && fd < 1024)
                open[static_cast<size_t>(fd)] = true;
        }
        closedir(dir);
    }
    return open;
}

void FuzzCloseDescriptorsSince(const std::vector<bool> &before) {
    std::vector<bool> now = FuzzOpenDescriptors();
    for (size_t fd = 3; fd < now.size(); fd++)
        if (now[fd] && !before[fd])
            close(static_cast<int>(fd));
}
