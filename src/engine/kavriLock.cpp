/*
 * kavriLock.cpp: one session per memory. A run holds an exclusive advisory lock (flock) on the
 * file "<memory>.lock" beside the memory from before loading to after its last save; the kernel
 * drops it however the process ends, so a lock is never stale. The holder writes its process id
 * and program name into the lock file for the message of the run it keeps out, and removes the
 * file when it is done; a run that locked a file already removed (it opened it just before) tries
 * again, so two runs never hold locks on two different files. While holding the lock, no save of
 * the memory can be in progress, so the temporary files that killed saves left are removed.
 *
 * The lock belongs to the memory file, not to the name it is reached by: the memory's path is
 * resolved first (the symbolic links of its last component followed, its directory made
 * canonical), so that the lock file and the temporary files lie beside the real file whichever
 * link or spelling a program was given.
 *
 * The lock file is only ever written once it is known to be one: a regular file of this user
 * with one link, opened without following a symbolic link, holding nothing but a lock's text. A
 * link or a second hard link (to the memory itself, say, or to any other file) is refused
 * untouched, so that a planted name never gets a file truncated.
 *
 * A run that writes nothing (a dry run) only looks: it meets the refusals a lock would meet, a
 * lock that another process holds included, but creates, writes, keeps and removes nothing, so
 * that it also works in a directory it may not write and leaves a stale lock file as it was.
 *
 * Process-wide state: the lock last taken and not yet released, whose file is also removed when
 * the process ends through exit() (a library error report ends the program that way).
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "SeltoFile.h"
#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

struct KavriLockStruct {
    int descriptor;   /* the open lock file, holding the lock; -1 for a look */
    char *path;       /* its name, removed on release; null for a look */
    char *memoryPath; /* the memory's resolved path */
};

/* ==== Private helpers ======================================================================= */

namespace {

KavriLock *KavriHeldLock = nullptr;

/* A lock file holds "<pid> <program>\n" (earlier versions wrote "<pid>\n"): far less than this.
 * A longer file is somebody's data under the lock's name, never rewritten. */
constexpr size_t KavriLockTextLimit = 256;
/* Opening, locking and finding the file removed or replaced again each time: only a race with
 * other runs that keep taking and dropping the lock gets anywhere near this many. */
constexpr int KavriLockTries = 100;

void KavriRemoveHeldLockFile() {
    if (KavriHeldLock != nullptr && KavriHeldLock->path != nullptr) {
        unlink(KavriHeldLock->path);
    }
}

/* Who a lock file names: its process id (0 when none) and program (empty when none). */
struct KavriLockHolder {
    long pid = 0;
    std::string program;
};

bool KavriLockIsNameCharacter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.';
}

/* Reads the text of a lock file into `holder`; false when it is no lock's text. An empty file is
 * one: a run killed between creating the file and writing its identity leaves it. */
bool KavriLockParse(std::string_view text, KavriLockHolder &holder) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return true;
    }
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > 18) {
        return false;
    }
    holder.pid = strtol(std::string(text.substr(0, digits)).c_str(), nullptr, 10);
    if (digits == text.size()) {
        return true;
    }
    const std::string_view program = text.substr(digits + 1);
    if (text[digits] != ' ' || program.empty() ||
        !std::all_of(program.begin(), program.end(), KavriLockIsNameCharacter)) {
        return false;
    }
    holder.program = program;
    return true;
}

/* The text of the open lock file, at most KavriLockTextLimit + 1 bytes (more says "too long"). */
std::string KavriLockRead(int descriptor) {
    char text[KavriLockTextLimit + 1];
    size_t got = 0;
    while (got < sizeof text) {
        const ssize_t read =
            pread(descriptor, text + got, sizeof text - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            break;
        }
        got += static_cast<size_t>(read);
    }
    return std::string(text, got);
}

/* The refusal of a memory whose lock another process holds. */
std::string KavriLockInUse(const char *memoryPath, int descriptor) {
    KavriLockHolder holder;
    const std::string text = KavriLockRead(descriptor);
    if (text.size() > KavriLockTextLimit || !KavriLockParse(text, holder)) {
        holder = KavriLockHolder();
    }
    // A file with a pid alone comes from an earlier kavri or kavri-mem: named as they named it.
    const std::string by = holder.program.empty()                 ? "another kavri"
                           : holder.program == KavriProgramName() ? "another " + holder.program
                                                                  : holder.program;
    std::string message = std::string(memoryPath) + " is in use by " + by;
    if (holder.pid > 0) {
        message += " (process " + std::to_string(holder.pid) + ")";
    }
    return message;
}

/* Why `status` (of the file named `shown`) is no lock file this run may use, or "" when it is
 * one: a regular file of this user with exactly one link. */
std::string KavriLockUnfit(const struct stat &status, const std::string &shown) {
    if (S_ISLNK(status.st_mode)) {
        return shown + ": is a symbolic link, not a lock file";
    }
    if (!S_ISREG(status.st_mode)) {
        return shown + ": is not a regular file, not a lock file";
    }
    if (status.st_uid != geteuid()) {
        return shown + ": belongs to another user, not a lock file of this user";
    }
    if (status.st_nlink > 1) {
        return shown + ": has other hard links, not a lock file";
    }
    return "";
}

/* The refusal of the open lock file `descriptor` when it holds no lock's text, or "". */
std::string KavriLockForeign(int descriptor, const std::string &shown) {
    KavriLockHolder holder;
    const std::string text = KavriLockRead(descriptor);
    if (text.size() > KavriLockTextLimit || !KavriLockParse(text, holder)) {
        return shown + ": holds something other than a lock's process id, not a lock file";
    }
    return "";
}

/* The look of a run that writes nothing at the lock file `lockPath`: the refusal a lock would
 * meet in `message`, false then. The file is opened for reading only and locked for a moment to
 * see whether a process holds it; an absent one is left absent. */
bool KavriLockLook(const std::string &lockPath, const std::string &shown, const char *memoryPath,
                   std::string &message) {
    struct stat named;
    if (lstat(lockPath.c_str(), &named) != 0) {
        message = errno == ENOENT ? "" : shown + ": " + strerror(errno);
        return message.empty();
    }
    if (message = KavriLockUnfit(named, shown); !message.empty()) {
        return false;
    }
    const int descriptor =
        open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // Gone since the lstat: its holder removed it, so nobody holds it now.
        message = errno == ENOENT ? "" : shown + ": " + strerror(errno);
        return message.empty();
    }
    struct stat held;
    if (fstat(descriptor, &held) != 0) {
        message = shown + ": " + strerror(errno);
    } else if (held.st_nlink > 0 && (message = KavriLockUnfit(held, shown)).empty()) {
        // (A file without links was removed by its holder since the lstat: nobody holds it.)
        int locked;
        while ((locked = flock(descriptor, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
        }
        message = locked == 0            ? KavriLockForeign(descriptor, shown)
                  : errno == EWOULDBLOCK ? KavriLockInUse(memoryPath, descriptor)
                                         : shown + ": " + strerror(errno);
    }
    close(descriptor); // drops the shared lock of the look
    return message.empty();
}

/* The outcome of one attempt at the lock file. */
enum class KavriLockStep { Held, Again, Refused };

/* Opens the lock file `lockPath`, creating it when absent (never through a link), and locks it.
 * Held: *descriptor is the locked file, named `lockPath` still. Again: it went away or changed
 * meanwhile. Refused: `message` says why. */
KavriLockStep KavriLockTry(const std::string &lockPath, const std::string &shown,
                           const char *memoryPath, int *descriptor, std::string &message) {
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    struct stat named;
    if (lstat(lockPath.c_str(), &named) == 0) {
        // Refused before opening: opening a FIFO or a device may itself do something.
        if (message = KavriLockUnfit(named, shown); !message.empty()) {
            return KavriLockStep::Refused;
        }
        *descriptor = open(lockPath.c_str(), flags);
    } else if (errno == ENOENT) {
        *descriptor = open(lockPath.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (*descriptor < 0 && (errno == EACCES || errno == EROFS)) {
            message = shown + ": " + strerror(errno) + "; the directory must be writable for " +
                      memoryPath + " to be saved";
            return KavriLockStep::Refused;
        }
    }
    if (*descriptor < 0) {
        if (errno == ENOENT || errno == EEXIST || errno == ELOOP) {
            return KavriLockStep::Again; // removed, made or replaced since the lstat: look again
        }
        message = shown + ": " + strerror(errno);
        return KavriLockStep::Refused;
    }
    struct stat held;
    if (fstat(*descriptor, &held) != 0) {
        message = shown + ": " + strerror(errno);
        return KavriLockStep::Refused;
    }
    if (held.st_nlink == 0) {
        return KavriLockStep::Again; // its holder removed it between our lstat and our open
    }
    if (message = KavriLockUnfit(held, shown); !message.empty()) {
        return KavriLockStep::Refused;
    }
    int locked;
    while ((locked = flock(*descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        message = errno == EWOULDBLOCK ? KavriLockInUse(memoryPath, *descriptor)
                                       : shown + ": " + strerror(errno);
        return KavriLockStep::Refused;
    }
    if (lstat(lockPath.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        return KavriLockStep::Again; // the holder before removed it between our open and our lock
    }
    return KavriLockStep::Held;
}

/* Removes the save's temporary files of the memory at the resolved path `memoryPath`: regular
 * files of this user whose names carry the durable save's mark. The unmarked names that earlier
 * versions gave them ("kavri.xml.Ab12Cd") are left alone: a person may have named a copy so. */
void KavriRemoveTemporaries(const std::string &memoryPath) {
    const size_t slash = memoryPath.rfind('/');
    const std::string directory = slash == 0 ? "/" : memoryPath.substr(0, slash);
    const std::string base = memoryPath.substr(slash + 1);
    DIR *entries = opendir(directory.c_str());
    if (entries == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(entries)) {
        struct stat status;
        if (SeltoFileIsTemporaryName(entry->d_name, base.c_str()) != 0 &&
            fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
            unlinkat(dirfd(entries), entry->d_name, 0);
        }
    }
    closedir(entries);
}

/* The record of a lock held through `descriptor` on the file `lockPath` (-1 and null for a
 * look) of the memory at the resolved path `memory`; null when memory ran out, with `message`. */
KavriLock *KavriLockRecord(int descriptor, const char *lockPath, const std::string &memory,
                           std::string &message) {
    KavriLock *lock = static_cast<KavriLock *>(malloc(sizeof(KavriLock)));
    if (lock == nullptr) {
        message = memory + ": " + strerror(ENOMEM);
        return nullptr;
    }
    lock->descriptor = descriptor;
    lock->path = lockPath != nullptr ? KavriCopy(lockPath) : nullptr;
    lock->memoryPath = KavriCopy(memory.c_str());
    return lock;
}

/* KavriLockAcquire, with the refusal in `message`. */
KavriLock *KavriLockTake(const char *memoryPath, int options, std::string &message) {
    // A memory that does not exist yet through a dangling link is the file the link names: the
    // lock lies beside it and the first save creates it there, the link left as it is.
    char *resolved = SeltoFileTargetPath(memoryPath);
    if (resolved == nullptr) {
        message = std::string(memoryPath) + ": " + strerror(errno);
        return nullptr;
    }
    const std::string memory = resolved;
    free(resolved);
    const std::string lockPath = memory + ".lock";
    // Named as the person wrote the memory's name, unless a link took it elsewhere.
    struct stat given;
    const bool throughLink = lstat(memoryPath, &given) == 0 && S_ISLNK(given.st_mode);
    const std::string shown = (throughLink ? memory : std::string(memoryPath)) + ".lock";

    if ((options & KavriLockLookOnly) != 0) {
        return KavriLockLook(lockPath, shown, memoryPath, message)
                   ? KavriLockRecord(-1, nullptr, memory, message)
                   : nullptr;
    }
    int descriptor = -1;
    KavriLockStep step = KavriLockStep::Again;
    for (int tries = 0; step == KavriLockStep::Again && tries < KavriLockTries; ++tries) {
        if (descriptor >= 0) {
            close(descriptor);
            descriptor = -1;
        }
        step = KavriLockTry(lockPath, shown, memoryPath, &descriptor, message);
    }
    if (step != KavriLockStep::Held) {
        if (step == KavriLockStep::Again) {
            message = shown + ": keeps being replaced; try again";
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
        return nullptr;
    }
    // Locked, and a regular file of ours with one link; rewritten only when it holds a lock's
    // text (a stale one, left by a killed run) or nothing (just created).
    if (message = KavriLockForeign(descriptor, shown); !message.empty()) {
        close(descriptor);
        return nullptr;
    }
    // The holder's identity, for the message of the run kept out; the lock holds without it.
    const std::string identity = std::to_string(getpid()) + " " + KavriProgramName() + "\n";
    if (ftruncate(descriptor, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            pwrite(descriptor, identity.data(), identity.size(), 0);
    }
    KavriRemoveTemporaries(memory);
    KavriLock *lock = KavriLockRecord(descriptor, lockPath.c_str(), memory, message);
    if (lock == nullptr) {
        unlink(lockPath.c_str());
        close(descriptor);
    }
    return lock;
}

} // namespace

/* ==== Operations ============================================================================ */

KavriLock *KavriLockAcquire(const char *memoryPath, char **error, int options) {
    KavriAssert(memoryPath != nullptr);
    if (error != nullptr) {
        *error = nullptr;
    }
    std::string message;
    KavriLock *lock = KavriLockTake(memoryPath, options, message);
    if (lock == nullptr) {
        if (error != nullptr) {
            *error = KavriCopy(message.c_str());
        }
        return nullptr;
    }
    static const bool removalRegistered = atexit(KavriRemoveHeldLockFile) == 0;
    (void)removalRegistered;
    KavriHeldLock = lock;
    return lock;
}

const char *KavriLockMemoryPath(const KavriLock *lock) {
    KavriAssert(lock != nullptr);
    return lock->memoryPath;
}

void KavriLockRelease(KavriLock *lock) {
    if (lock == nullptr) {
        return;
    }
    // Removed while still locked, so that no run can lock this file once it is gone.
    if (lock->path != nullptr) {
        unlink(lock->path);
    }
    if (KavriHeldLock == lock) {
        KavriHeldLock = nullptr;
    }
    if (lock->descriptor >= 0) {
        close(lock->descriptor);
    }
    free(lock->path);
    free(lock->memoryPath);
    free(lock);
}
