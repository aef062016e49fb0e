/*
 * kavriMemShim.cpp: TEMPORARY stand-ins for the engine's checked open and memory lock (see
 * kavriMemShim.h), so that kavri-mem is built and tested against their contract before the
 * engine has them. The open refuses only a path that is not a regular file; the lock is an flock
 * on "<memory>.lock" holding the owner's process id.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavriMemShim.h"
#include "kavriPrivate.h"

struct KavriLockStruct {
    int descriptor;
};

namespace {

char *KavriShimError(const std::string &message) {
    return KavriCopy(message.c_str());
}

} // namespace

Kavri *KavriOpen(const char *configFileName, int options, char **error) {
    const char *path = configFileName != nullptr ? configFileName : KavriDefaultFile;
    struct stat info;
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        if (error != nullptr) {
            *error = KavriShimError(std::string(path) + ": not a regular file");
        }
        return nullptr;
    }
    if (stat(path, &info) == 0 && access(path, R_OK) != 0) {
        if (error != nullptr) {
            *error = KavriShimError(std::string(path) + ": " + strerror(errno));
        }
        return nullptr;
    }
    Kavri *kavri = KavriCreate(path);
    if ((options & KavriOpenKeepUncounted) != 0) {
        // The lenient load drops the count-0 sentences; their reply lists stay in the table.
        StrSearchTable *replies = kavri->tabSentenceReplies;
        for (int index = 0; index < replies->numberOfElements; ++index) {
            char *slot = nullptr;
            if (!KavriTableFind(kavri->tabSentenceOcc, replies->table[index].key, &slot)) {
                StrSearchPut(kavri->tabSentenceOcc, KavriCopy(replies->table[index].key),
                             KavriCountToSlot(0));
            }
        }
    }
    return kavri;
}

KavriLock *KavriLockAcquire(const char *memoryPath, char **error) {
    const std::string lockPath = std::string(memoryPath) + ".lock";
    const int descriptor = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        *error = KavriShimError(lockPath + ": " + strerror(errno));
        return nullptr;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        char owner[32] = {0};
        const ssize_t got = pread(descriptor, owner, sizeof owner - 1, 0);
        owner[got > 0 ? got : 0] = '\0';
        *error = KavriShimError(std::string(memoryPath) + " is in use by another kavri (process " +
                                std::to_string(atol(owner)) + ")");
        close(descriptor);
        return nullptr;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(descriptor, 0) != 0 ||
        pwrite(descriptor, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds without the process id; only the refusal's message loses it.
    }
    auto *lock = static_cast<KavriLock *>(malloc(sizeof(KavriLock)));
    if (lock == nullptr) {
        close(descriptor);
        *error = KavriShimError(lockPath + ": " + strerror(ENOMEM));
        return nullptr;
    }
    lock->descriptor = descriptor;
    return lock;
}

void KavriLockRelease(KavriLock *lock) {
    if (lock != nullptr) {
        close(lock->descriptor);
        free(lock);
    }
}
