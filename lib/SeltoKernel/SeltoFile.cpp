/*
 * SeltoFile.cpp: the durable output stream, the library's only code that touches the file system
 * beyond opening a file to read it.
 *
 * Opening follows the target's symbolic links, makes the temporary file beside the file they lead
 * to, gives it the old file's permission bits and owner and puts a standard stream on it whose
 * writes go straight to the descriptor. Committing flushes, syncs, closes and renames; every
 * failure on the way is kept as the errno value of the first one, and the temporary file is
 * removed. Small pieces from SeltoFileWrite are gathered in a buffer of the stream's own and handed
 * to the standard stream in large ones.
 */
#include "SeltoFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

/* ==== Types ================================================================================= */

/* Where the standard stream's bytes go: plain writes on the descriptor. On Linux a durable file
 * also sets the disk going on each stretch written, so that the closing fsync waits for the last
 * one and the file's metadata instead of the whole file (the 17 MB memory file: its fsync 30 ms
 * without, 22 ms with). */
struct SeltoFileSink {
    int descriptor = -1;
    bool durable = false; /* a temporary file to sync and rename, not a target written in place */
    bool discard = false; /* abandoned: what is still buffered goes nowhere */
    int error = 0;        /* errno of the first failed write, 0 while none failed */
    off_t written = 0;
    off_t started = 0; /* bytes already handed to the disk */
};

struct SeltoFile_Struct {
    FILE *stream = nullptr;
    char *temporary = nullptr; /* heap path of the temporary file; null for a target in place */
    char *target = nullptr;    /* heap path the temporary file is renamed to */
    SeltoFileSink sink;
    size_t used = 0; /* bytes waiting in `bytes` */
    /* The 700,000 small pieces (16 MB) of a 100,000-sentence memory's markup took 5.5 ms when
     * gathered here, 12 ms through an fwrite call each on a 64 KB stream buffer and 25 ms on the
     * default one; 64 KB as the tree writer's pieces (XmlPrint.cpp). */
    static constexpr size_t kBytes = 64 * 1024;
    char bytes[kBytes];
};

/* ==== Private helpers ======================================================================= */

namespace {

char *SeltoFileStrdup(const char *text) {
    const size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(length));
    if (copy != nullptr) {
        memcpy(copy, text, length);
    }
    return copy;
}

/* The file that replacing `path` replaces: the path itself, or, along a chain of symbolic links,
 * the path they lead to (which need not exist yet). A heap string, or null with errno set. */
char *SeltoFileResolveTarget(const char *path) {
    char *target = SeltoFileStrdup(path);
    for (int hops = 0; target != nullptr; hops++) {
        struct stat status;
        if (lstat(target, &status) != 0 || !S_ISLNK(status.st_mode)) {
            return target;
        }
        if (hops >= 40) {
            free(target);
            errno = ELOOP;
            return nullptr;
        }
        size_t capacity = status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 256;
        char *link = static_cast<char *>(malloc(capacity));
        ssize_t length = link != nullptr ? readlink(target, link, capacity) : -1;
        if (length < 0 || static_cast<size_t>(length) >= capacity) {
            // A link that grew between lstat and readlink is refused as if it did not end.
            const int reason = length < 0 ? errno : ELOOP;
            free(link);
            free(target);
            errno = reason;
            return nullptr;
        }
        link[length] = '\0';
        const char *slash = strrchr(target, '/');
        if (link[0] == '/' || slash == nullptr) {
            free(target);
            target = link;
            continue;
        }
        /* A relative link is read from the directory that holds the link. */
        size_t directoryLength = static_cast<size_t>(slash - target) + 1;
        char *joined =
            static_cast<char *>(malloc(directoryLength + static_cast<size_t>(length) + 1));
        if (joined != nullptr) {
            memcpy(joined, target, directoryLength);
            memcpy(joined + directoryLength, link, static_cast<size_t>(length) + 1);
        }
        free(link);
        free(target);
        target = joined;
    }
    return nullptr;
}

constexpr char kSeltoFileSuffix[] = ".XXXXXX";
constexpr size_t kSeltoFileSuffixLength = sizeof kSeltoFileSuffix - 1;
/* The longest part of a last name component that a temporary name keeps. */
constexpr size_t kSeltoFileBaseLimit = NAME_MAX - kSeltoFileSuffixLength;

/* The temporary file's name for `target`: the target's name and a random suffix, in the target's
 * directory; a last name component too long to take the suffix is cut first. A heap string for
 * mkstemp, or null. */
char *SeltoFileTemporaryName(const char *target) {
    const size_t targetLength = strlen(target);
    char *temporary = static_cast<char *>(malloc(targetLength + sizeof kSeltoFileSuffix));
    if (temporary == nullptr) {
        return nullptr;
    }
    const char *slash = strrchr(target, '/');
    const size_t baseStart = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
    const size_t kept = baseStart + std::min(targetLength - baseStart, kSeltoFileBaseLimit);
    memcpy(temporary, target, kept);
    memcpy(temporary + kept, kSeltoFileSuffix, sizeof kSeltoFileSuffix);
    return temporary;
}

bool SeltoFileIsLower(char byte) {
    return byte >= 'a' && byte <= 'z';
}
bool SeltoFileIsUpper(char byte) {
    return byte >= 'A' && byte <= 'Z';
}
bool SeltoFileIsSuffixCharacter(char byte) {
    return SeltoFileIsLower(byte) || SeltoFileIsUpper(byte) || (byte >= '0' && byte <= '9');
}

/* True when a random suffix reads as a word ("backup", "Backup", "BACKUP"): a name a person may
 * give a copy of the file, which the temporary files never take, so that a clean-up that removes
 * temporary names never removes such a copy. */
bool SeltoFileSuffixIsWord(const char *suffix, size_t length) {
    const char *rest = suffix + 1;
    const char *end = suffix + length;
    const bool restLower = std::all_of(rest, end, SeltoFileIsLower);
    const bool restUpper = std::all_of(rest, end, SeltoFileIsUpper);
    return (restLower && (SeltoFileIsLower(*suffix) || SeltoFileIsUpper(*suffix))) ||
           (restUpper && SeltoFileIsUpper(*suffix));
}

/* mkstemp on `temporary`, drawn again while the suffix reads as a word (about one draw in a
 * hundred). */
int SeltoFileMakeTemporary(char *temporary) {
    const size_t length = strlen(temporary);
    char *suffix = temporary + length - (kSeltoFileSuffixLength - 1);
    for (;;) {
        const int descriptor = mkstemp(temporary);
        if (descriptor < 0 || !SeltoFileSuffixIsWord(suffix, kSeltoFileSuffixLength - 1)) {
            return descriptor;
        }
        unlink(temporary);
        close(descriptor);
        memcpy(suffix, kSeltoFileSuffix + 1, kSeltoFileSuffixLength - 1);
    }
}

#if defined(__linux__)
constexpr off_t kSeltoFileSinkStretch = 1 << 20;

ssize_t SeltoFileSinkWrite(void *cookie, const char *bytes, size_t size) {
    auto *sink = static_cast<SeltoFileSink *>(cookie);
    if (sink->discard) {
        return static_cast<ssize_t>(size);
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(sink->descriptor, bytes + done, size - done);
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            /* Short of the whole: the stream marks itself in error, and the commit fails. A write
             * that makes no progress has no errno of its own. */
            if (sink->error == 0) {
                sink->error = wrote < 0 ? errno : EIO;
            }
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(wrote);
    }
    sink->written += static_cast<off_t>(done);
    if (sink->durable && sink->written - sink->started >= kSeltoFileSinkStretch) {
        /* Only a head start: the fsync at the end still decides whether the file holds. */
        sync_file_range(sink->descriptor, sink->started, sink->written - sink->started,
                        SYNC_FILE_RANGE_WRITE);
        sink->started = sink->written;
    }
    return static_cast<ssize_t>(done);
}

int SeltoFileSinkClose(void *cookie) {
    return close(static_cast<SeltoFileSink *>(cookie)->descriptor);
}

/* A write stream on the sink's descriptor, which it closes; null when none can be made. */
FILE *SeltoFileOpenStream(SeltoFileSink &sink) {
    const cookie_io_functions_t functions{nullptr, SeltoFileSinkWrite, nullptr, SeltoFileSinkClose};
    return fopencookie(&sink, "w", functions);
}
#else
FILE *SeltoFileOpenStream(SeltoFileSink &sink) {
    return fdopen(sink.descriptor, "w");
}
#endif

/* A stream record around the open descriptor `descriptor`; on failure the descriptor is closed
 * and null comes back with errno set. The paths are taken over (freed on failure). */
SeltoFile *SeltoFileAdopt(int descriptor, char *temporary, char *target) {
    errno = 0;
    auto *file = new (std::nothrow) SeltoFile; /* the buffer is left uninitialised */
    if (file != nullptr) {
        file->sink.descriptor = descriptor;
        file->sink.durable = temporary != nullptr;
        file->stream = SeltoFileOpenStream(file->sink);
    }
    if (file == nullptr || file->stream == nullptr) {
        const int reason = errno != 0 ? errno : ENOMEM;
        close(descriptor);
        delete file;
        if (temporary != nullptr) {
            unlink(temporary);
        }
        free(temporary);
        free(target);
        errno = reason;
        return nullptr;
    }
    file->temporary = temporary;
    file->target = target;
    return file;
}

/* Opens the file that is to replace `target` (taken over): the target itself when it is not a
 * regular file, else a new temporary file beside it. Null with errno set on failure. */
SeltoFile *SeltoFileOpenTarget(char *target) {
    struct stat status;
    const bool exists = stat(target, &status) == 0;
    if (exists && access(target, W_OK) != 0) {
        const int reason = errno;
        free(target);
        errno = reason;
        return nullptr;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        const int descriptor =
            S_ISDIR(status.st_mode) ? -1 : open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int reason = S_ISDIR(status.st_mode) ? EISDIR : errno;
        if (descriptor < 0) {
            free(target);
            errno = reason;
            return nullptr;
        }
        return SeltoFileAdopt(descriptor, nullptr, target);
    }
    mode_t mode;
    if (exists) {
        mode = status.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    char *temporary = SeltoFileTemporaryName(target);
    const int descriptor = temporary != nullptr ? SeltoFileMakeTemporary(temporary) : -1;
    if (descriptor < 0) {
        const int reason = temporary != nullptr ? errno : ENOMEM;
        free(temporary);
        free(target);
        errno = reason;
        return nullptr;
    }
    if (exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
        /* Keep the old owner where the system lets us; a file we cannot give away stays ours. */
        [[maybe_unused]] int kept = fchown(descriptor, status.st_uid, status.st_gid);
    }
    if (fchmod(descriptor, mode) != 0) {
        const int reason = errno;
        close(descriptor);
        unlink(temporary);
        free(temporary);
        free(target);
        errno = reason;
        return nullptr;
    }
    return SeltoFileAdopt(descriptor, temporary, target);
}

/* Hands the bytes waiting in the stream's own buffer to the standard stream. */
void SeltoFileDrain(SeltoFile *file) {
    if (file->used > 0) {
        fwrite(file->bytes, 1, file->used, file->stream);
        file->used = 0;
    }
}

/* Closes the standard stream and releases the record; the paths are the caller's to use first. */
int SeltoFileRelease(SeltoFile *file) {
    const int closed = fclose(file->stream);
    free(file->temporary);
    free(file->target);
    delete file;
    return closed;
}

} // namespace

/* ==== Operations ============================================================================ */

SeltoFile *SeltoFileOpen(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char *target = SeltoFileResolveTarget(path);
    if (target == nullptr) {
        if (errno == 0) {
            errno = ENOMEM;
        }
        return nullptr;
    }
    return SeltoFileOpenTarget(target);
}

void SeltoFileWrite(SeltoFile *file, const char *bytes, size_t length) {
    if (length <= SeltoFile::kBytes - file->used) {
        memcpy(file->bytes + file->used, bytes, length);
        file->used += length;
        return;
    }
    SeltoFileDrain(file);
    if (length >= SeltoFile::kBytes) {
        fwrite(bytes, 1, length, file->stream);
        return;
    }
    memcpy(file->bytes, bytes, length);
    file->used = length;
}

void SeltoFilePuts(SeltoFile *file, const char *text) {
    if (text != nullptr) {
        SeltoFileWrite(file, text, strlen(text));
    }
}

FILE *SeltoFileStream(SeltoFile *file) {
    SeltoFileDrain(file);
    return file->stream;
}

int SeltoFileCommit(SeltoFile *file) {
    SeltoFileDrain(file);
    int reason = 0;
    if (ferror(file->stream) || fflush(file->stream) != 0) {
        reason = file->sink.error != 0 ? file->sink.error : (errno != 0 ? errno : EIO);
    } else if (file->sink.durable && fsync(file->sink.descriptor) != 0) {
        reason = errno;
    }
    char *temporary = file->temporary;
    char *target = file->target;
    file->temporary = nullptr;
    file->target = nullptr;
    if (SeltoFileRelease(file) != 0 && reason == 0) {
        reason = errno;
    }
    if (reason == 0 && temporary != nullptr && rename(temporary, target) != 0) {
        reason = errno;
    }
    if (reason != 0 && temporary != nullptr) {
        unlink(temporary);
    }
    free(temporary);
    free(target);
    errno = reason;
    return reason;
}

void SeltoFileAbandon(SeltoFile *file) {
    if (file == nullptr) {
        return;
    }
    const int reason = errno;
    file->sink.discard = true;
    if (file->temporary != nullptr) {
        unlink(file->temporary);
    }
    SeltoFileRelease(file);
    errno = reason;
}

int SeltoFileIsTemporaryName(const char *name, const char *targetName) {
    if (name == nullptr || targetName == nullptr) {
        return 0;
    }
    const size_t baseLength = std::min(strlen(targetName), kSeltoFileBaseLimit);
    const size_t suffixLength = kSeltoFileSuffixLength - 1;
    if (strlen(name) != baseLength + 1 + suffixLength ||
        memcmp(name, targetName, baseLength) != 0 || name[baseLength] != '.') {
        return 0;
    }
    const char *suffix = name + baseLength + 1;
    return std::all_of(suffix, suffix + suffixLength, SeltoFileIsSuffixCharacter) &&
           !SeltoFileSuffixIsWord(suffix, suffixLength);
}
