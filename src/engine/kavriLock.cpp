/*
 * kavriLock.cpp: one session per memory. A run holds an exclusive advisory lock (flock) on the
 * file "<memory>.lock" beside the memory from before loading to after its last save; the kernel
 * drops it however the process ends, so a lock is never stale. The holder writes its process id
 * into the lock file for the message of the run it keeps out, and removes the file when it is
 * done; a run that locked a file already removed (it opened it just before) tries again, so two
 * runs never hold locks on two different files. While holding the lock, no save of the memory
 * can be in progress, so the temporary files that killed saves left are removed.
 *
 * Process-wide state: the lock last taken and not yet released, whose file is also removed when
 * the process ends through exit() (a library error report ends the program that way).
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SeltoFile.h"
#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

struct KavriLockStruct {
    int descriptor; /* the open lock file, holding the lock */
    char *path;     /* its name, removed on release */
};

/* ==== Private helpers ======================================================================= */

namespace {

KavriLock *KavriHeldLock = nullptr;

void KavriRemoveHeldLockFile() {
    if (KavriHeldLock != nullptr) {
        unlink(KavriHeldLock->path);
    }
}

/* Removes the save's temporary files of `memoryPath`: regular files of this user with the names
 * that the durable save gives them. */
void KavriRemoveTemporaries(const std::string &memoryPath) {
    const size_t slash = memoryPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : memoryPath.substr(0, slash);
    const std::string base = slash == std::string::npos ? memoryPath : memoryPath.substr(slash + 1);
    DIR *entries = opendir(directory.c_str());
    if (entries == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(entries)) {
        const bool temporary = SeltoFileIsTemporaryName(entry->d_name, base.c_str());
        struct stat status;
        if (temporary &&
            fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
            unlinkat(dirfd(entries), entry->d_name, 0);
        }
    }
    closedir(entries);
}

} // namespace

/* ==== Operations ============================================================================ */

KavriLock *KavriLockAcquire(const char *memoryPath, char **error) {
    KavriAssert(memoryPath != nullptr);
    if (error != nullptr) {
        *error = nullptr;
    }
    const std::string lockPath = std::string(memoryPath) + ".lock";
    int descriptor = -1;
    int locked = -1;
    for (;;) {
        descriptor = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (error != nullptr) {
                *error = KavriCopy((lockPath + ": " + strerror(errno)).c_str());
            }
            return nullptr;
        }
        while ((locked = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        struct stat held, named;
        if (locked != 0 || fstat(descriptor, &held) != 0 ||
            (stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
             held.st_ino == named.st_ino)) {
            break;
        }
        close(descriptor); // the holder before removed it between our open and our lock
    }
    if (locked != 0) {
        const int reason = errno;
        std::string message;
        if (reason == EWOULDBLOCK) {
            char holder[32] = {};
            const ssize_t got = pread(descriptor, holder, sizeof holder - 1, 0);
            const long pid = got > 0 ? strtol(holder, nullptr, 10) : 0;
            message = std::string(memoryPath) + " is in use by another kavri";
            if (pid > 0) {
                message += " (process " + std::to_string(pid) + ")";
            }
        } else {
            message = lockPath + ": " + strerror(reason);
        }
        close(descriptor);
        if (error != nullptr) {
            *error = KavriCopy(message.c_str());
        }
        return nullptr;
    }
    // The holder's id, for the message of the run kept out; the lock holds without it.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(descriptor, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(descriptor, pid.data(), pid.size(), 0);
    }
    KavriRemoveTemporaries(memoryPath);
    KavriLock *lock = static_cast<KavriLock *>(malloc(sizeof(KavriLock)));
    if (lock == nullptr) {
        unlink(lockPath.c_str());
        close(descriptor);
        if (error != nullptr) {
            *error = KavriCopy((lockPath + ": " + strerror(ENOMEM)).c_str());
        }
        return nullptr;
    }
    lock->descriptor = descriptor;
    lock->path = KavriCopy(lockPath.c_str());
    static const bool removalRegistered = atexit(KavriRemoveHeldLockFile) == 0;
    (void)removalRegistered;
    KavriHeldLock = lock;
    return lock;
}

void KavriLockRelease(KavriLock *lock) {
    if (lock == nullptr) {
        return;
    }
    // Removed while still locked, so that no run can lock this file once it is gone.
    unlink(lock->path);
    if (KavriHeldLock == lock) {
        KavriHeldLock = nullptr;
    }
    close(lock->descriptor);
    free(lock->path);
    free(lock);
}

std::string KavriLockMemoryPath(const KavriLock *lock) {
    KavriAssert(lock != nullptr);
    const std::string path = lock->path;
    constexpr std::string_view suffix = ".lock";
    return path.substr(0, path.size() - suffix.size());
}
