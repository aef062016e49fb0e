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
#if defined(__APPLE__)
#include <sys/random.h> /* getentropy */
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

/* ==== Types ================================================================================= */

struct SeltoFileWriter;

/* Where the standard stream's bytes go: plain writes on the descriptor. On Linux a durable file
 * also sets the disk going on each stretch written, so that the closing fsync waits for the last
 * one and the file's metadata instead of the whole file (the 17 MB memory file: its fsync 30 ms
 * without, 22 ms with), and past its first megabytes the writes are done by a thread of the
 * sink's own (SeltoFileWriter). */
struct SeltoFileSink {
    int descriptor = -1;
    bool durable = false; /* a temporary file to sync and rename, not a target written in place */
    bool discard = false; /* abandoned: what is still buffered goes nowhere */
    int error = 0;        /* errno of the first failed write, 0 while none failed */
    off_t written = 0;
    off_t started = 0; /* bytes already handed to the disk */
#if defined(__linux__)
    std::unique_ptr<SeltoFileWriter> writer;
    bool writerRefused = false; /* no writer could be started: the writes stay on the caller's */
#endif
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

/* Along the chain of symbolic links that the last name component of `path` starts, the path
 * they lead to (which need not exist), each relative link read from the directory that holds it.
 * A heap string, or null with errno set. */
char *SeltoFileFollowLinks(const char *path) {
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
        /* The kernel reads "dir/../x" through the directory as it is, not as spelt, so joining
         * the link's text to the path of its directory names the file the link names. */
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

/* The mark of a temporary file: "." before the target's name and ".tmp-" and six random letters
 * or digits after it, a name nobody gives a file by hand and that listings hide. */
constexpr char kSeltoFileMarkStart[] = ".";
constexpr char kSeltoFileMarkEnd[] = ".tmp-XXXXXX";
constexpr size_t kSeltoFileMarkStartLength = sizeof kSeltoFileMarkStart - 1;
constexpr size_t kSeltoFileMarkEndLength = sizeof kSeltoFileMarkEnd - 1;
constexpr size_t kSeltoFileRandomLength = 6;
/* The longest part of a last name component that a temporary name keeps. */
constexpr size_t kSeltoFileBaseLimit =
    NAME_MAX - kSeltoFileMarkStartLength - kSeltoFileMarkEndLength;

/* The temporary file's name for `target`: ".<name>.tmp-XXXXXX" in the target's directory; a last
 * name component too long to take the mark is cut first. A heap string for
 * SeltoFileMakeTemporary, or null. */
char *SeltoFileTemporaryName(const char *target) {
    const size_t targetLength = strlen(target);
    char *temporary = static_cast<char *>(
        malloc(targetLength + kSeltoFileMarkStartLength + sizeof kSeltoFileMarkEnd));
    if (temporary == nullptr) {
        return nullptr;
    }
    const char *slash = strrchr(target, '/');
    const size_t baseStart = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
    const size_t kept = std::min(targetLength - baseStart, kSeltoFileBaseLimit);
    char *at = temporary;
    memcpy(at, target, baseStart);
    at += baseStart;
    memcpy(at, kSeltoFileMarkStart, kSeltoFileMarkStartLength);
    at += kSeltoFileMarkStartLength;
    memcpy(at, target + baseStart, kept);
    at += kept;
    memcpy(at, kSeltoFileMarkEnd, sizeof kSeltoFileMarkEnd);
    return temporary;
}

bool SeltoFileIsRandomCharacter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9');
}

/* `length` characters of the suffix alphabet, drawn at random, in `suffix`. */
void SeltoFileDrawSuffix(char *suffix, size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> drawn{0};
    uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
        /* No entropy from the system: the clock, the process and a count still differ per draw,
         * and the exclusive creation settles any collision. */
        random =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ (drawn.fetch_add(1) * 0x9e3779b97f4a7c15u);
    }
    for (size_t i = 0; i < length; i++) {
        suffix[i] = kAlphabet[random % (sizeof kAlphabet - 1)];
        random /= sizeof kAlphabet - 1;
    }
}

/* Creates the temporary file `temporary` (its last six characters "XXXXXX" replaced) as mkstemp
 * does: mode 0600, exclusive, never through a link. The descriptor, or -1 with errno. */
int SeltoFileMakeTemporary(char *temporary) {
    char *suffix = temporary + strlen(temporary) - kSeltoFileRandomLength;
    for (int tries = 0; tries < 1000; tries++) {
        SeltoFileDrawSuffix(suffix, kSeltoFileRandomLength);
        const int descriptor = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

/* The directory that holds the file `path` names, opened to be synced, or -1 with errno. */
int SeltoFileOpenDirectory(char *path) {
    char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // Cut at the last slash for the call, with no copy (nothing here may fail for memory).
    const char kept = slash[slash == path ? 1 : 0];
    slash[slash == path ? 1 : 0] = '\0';
    const int descriptor = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int reason = errno;
    slash[slash == path ? 1 : 0] = kept;
    errno = reason;
    return descriptor;
}

#if defined(__linux__)
constexpr off_t kSeltoFileSinkStretch = 1 << 20;
/* A durable file's writes go to a thread of its own once this much has been written. */
constexpr off_t kSeltoFileWriterFrom = 4 << 20;

/* Writes the `size` bytes at `bytes` on the sink's descriptor, then starts the disk on a stretch
 * that is complete. The number of bytes written: fewer than `size` after a failure, whose errno
 * the sink keeps (the first one only). */
size_t SeltoFileSinkPut(SeltoFileSink *sink, const char *bytes, size_t size) {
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
            break;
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
    return done;
}

} // namespace

/*
 * The thread that writes a durable file's bytes while the caller goes on making them: the
 * caller fills one buffer while the thread writes the other, so the kernel's work of a large
 * file (pages of the page cache, the disk started on each stretch) no longer waits for the
 * writer of the text, nor the writer for it (saving the memory of 1,000,000 sentences, 171 MB on
 * tmpfs: 0.25 s instead of 0.29 s, medians of 6 runs each). The thread owns the sink's descriptor,
 * counts and error from its start until Finish, which the caller runs before it reads any of them.
 */
struct SeltoFileWriter {
    explicit SeltoFileWriter(SeltoFileSink *sink) : sink_(sink) {
        filling_.reserve(kHandOff);
        writing_.reserve(kHandOff);
        thread_ = std::thread([this] { Run(); });
    }
    SeltoFileWriter(const SeltoFileWriter &) = delete;
    SeltoFileWriter &operator=(const SeltoFileWriter &) = delete;
    ~SeltoFileWriter() { Finish(); }

    /* Takes the bytes over for writing; false when a write has failed already. */
    bool Put(const char *bytes, size_t size) {
        if (failed_.load(std::memory_order_acquire)) {
            return false;
        }
        while (size > 0) {
            const size_t piece = std::min(size, kHandOff - filling_.size());
            filling_.insert(filling_.end(), bytes, bytes + piece);
            bytes += piece;
            size -= piece;
            if (filling_.size() == kHandOff) {
                HandOff();
            }
        }
        return true;
    }
    /* Writes what is still to be written (with `discard`, only the buffer being written) and
     * ends the thread; the sink's counts and error are then the caller's again. */
    void Finish(bool discard = false) {
        if (!thread_.joinable()) {
            return;
        }
        if (!discard && !filling_.empty()) {
            HandOff();
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    /* 1 MiB, the stretch the disk is started on. */
    static constexpr size_t kHandOff = static_cast<size_t>(kSeltoFileSinkStretch);

    /* Gives the filled buffer to the thread, once it has written the one before. */
    void HandOff() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return !busy_; });
        filling_.swap(writing_);
        busy_ = true;
        guard.unlock();
        changed_.notify_all();
    }
    void Run() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return busy_ || stop_; });
            if (!busy_) {
                return;
            }
            guard.unlock();
            if (sink_->error == 0 &&
                SeltoFileSinkPut(sink_, writing_.data(), writing_.size()) < writing_.size()) {
                failed_.store(true, std::memory_order_release);
            }
            writing_.clear();
            guard.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    SeltoFileSink *sink_;
    std::vector<char> filling_; /* the caller's */
    std::vector<char> writing_; /* the thread's while busy_ */
    std::mutex lock_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool stop_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

namespace {

/* Called by the standard stream, C code: nothing may be thrown through it. A fault of the
 * writer's locking itself, which the system gives only for a misused lock, ends the process. */
ssize_t SeltoFileSinkWrite(void *cookie, const char *bytes, size_t size) noexcept {
    auto *sink = static_cast<SeltoFileSink *>(cookie);
    if (sink->discard) {
        return static_cast<ssize_t>(size);
    }
    if (sink->writer == nullptr && sink->durable && !sink->writerRefused &&
        sink->written >= kSeltoFileWriterFrom) {
        // A file large enough for a thread and its two buffers to pay.
        try {
            sink->writer = std::make_unique<SeltoFileWriter>(sink);
        } catch (const std::exception &) {
            sink->writerRefused = true; // no memory or no thread: the writes stay here
        }
    }
    if (sink->writer != nullptr) {
        return sink->writer->Put(bytes, size) ? static_cast<ssize_t>(size) : -1;
    }
    const size_t done = SeltoFileSinkPut(sink, bytes, size);
    return done > 0 || size == 0 ? static_cast<ssize_t>(done) : -1;
}

/* Ends the sink's writer thread, if it has one, after the bytes it still holds are written
 * (with `discard`, dropped). */
void SeltoFileSinkFinish(SeltoFileSink &sink, bool discard = false) noexcept {
    if (sink.writer != nullptr) {
        sink.writer->Finish(discard);
        sink.writer.reset();
    }
}

int SeltoFileSinkClose(void *cookie) noexcept {
    auto *sink = static_cast<SeltoFileSink *>(cookie);
    SeltoFileSinkFinish(*sink);
    return close(sink->descriptor);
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

void SeltoFileSinkFinish(SeltoFileSink &, bool = false) noexcept {}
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

char *SeltoFileTargetPath(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (path[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    char *followed = SeltoFileFollowLinks(path);
    if (followed == nullptr) {
        if (errno == 0) {
            errno = ENOMEM;
        }
        return nullptr;
    }
    const char *slash = strrchr(followed, '/');
    const char *base = slash != nullptr ? slash + 1 : followed;
    if (base[0] == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
        free(followed); // "dir/", "." and ".." name directories, never a file to replace
        errno = EISDIR;
        return nullptr;
    }
    char *directory = nullptr;
    if (slash == nullptr) {
        directory = realpath(".", nullptr);
    } else {
        // Cut at the last slash for the call ("/x" keeps its root); put back at once.
        char *cut = const_cast<char *>(slash) + (slash == followed ? 1 : 0);
        const char kept = *cut;
        *cut = '\0';
        directory = realpath(followed, nullptr);
        *cut = kept;
    }
    if (directory != nullptr) {
        // realpath takes a file as the last component too.
        struct stat status;
        const int reason = stat(directory, &status) != 0 ? errno
                           : S_ISDIR(status.st_mode)     ? 0
                                                         : ENOTDIR;
        if (reason != 0) {
            free(directory);
            directory = nullptr;
            errno = reason;
        }
    }
    if (directory == nullptr) {
        const int reason = errno;
        free(followed);
        errno = reason;
        return nullptr;
    }
    const size_t directoryLength = strlen(directory);
    const bool root = strcmp(directory, "/") == 0;
    const size_t baseLength = strlen(base);
    char *target = static_cast<char *>(malloc(directoryLength + 1 + baseLength + 1));
    if (target != nullptr) {
        memcpy(target, directory, directoryLength);
        size_t at = directoryLength;
        if (!root) {
            target[at++] = '/';
        }
        memcpy(target + at, base, baseLength + 1);
    }
    free(directory);
    free(followed);
    if (target == nullptr) {
        errno = ENOMEM;
    }
    return target;
}

SeltoFile *SeltoFileOpen(const char *path) {
    char *target = SeltoFileTargetPath(path);
    if (target == nullptr) {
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
    const bool failed = ferror(file->stream) || fflush(file->stream) != 0;
    const int flushReason = errno;
    SeltoFileSinkFinish(file->sink); // every byte written, or the first failure known
    if (failed || file->sink.error != 0) {
        reason = file->sink.error != 0 ? file->sink.error : (flushReason != 0 ? flushReason : EIO);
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
    // The directory is opened before the rename, so that once the new file is in place nothing
    // but its sync can still fail. A directory this user may write but not read cannot be
    // synced: the rename is then as durable as the file system makes it unasked.
    const int directory = reason == 0 && temporary != nullptr ? SeltoFileOpenDirectory(target) : -1;
    if (reason == 0 && temporary != nullptr && rename(temporary, target) != 0) {
        reason = errno;
    }
    if (reason != 0 && temporary != nullptr) {
        unlink(temporary);
    } else if (directory >= 0 && fsync(directory) != 0 && errno != EINVAL && errno != ENOTSUP) {
        reason = errno; // the name is replaced, but a power cut could still undo it
    }
    if (directory >= 0) {
        close(directory);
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
    SeltoFileSinkFinish(file->sink, true);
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
    const size_t fixedEnd = kSeltoFileMarkEndLength - kSeltoFileRandomLength; /* ".tmp-" */
    if (strlen(name) != kSeltoFileMarkStartLength + baseLength + kSeltoFileMarkEndLength ||
        memcmp(name, kSeltoFileMarkStart, kSeltoFileMarkStartLength) != 0) {
        return 0;
    }
    const char *at = name + kSeltoFileMarkStartLength;
    if (memcmp(at, targetName, baseLength) != 0 ||
        memcmp(at + baseLength, kSeltoFileMarkEnd, fixedEnd) != 0) {
        return 0;
    }
    const char *random = at + baseLength + fixedEnd;
    return std::all_of(random, random + kSeltoFileRandomLength, SeltoFileIsRandomCharacter) ? 1 : 0;
}
