/*
 * kavriJournal.cpp: the journal file, the checksums and digests it relies on, and the
 * checkpoint's fault hook for tests.
 *
 * The file is a sequence of frames: the record's length (4 bytes, little-endian), the CRC32C of
 * the record (4 bytes, little-endian), then the record. Appends wait in memory until Sync, which
 * writes them at once and calls fdatasync: one system call pair per batch of steps. A frame cut
 * short or whose checksum does not match ends what is read; a kill during an append can only cut
 * the last frame, since nothing is written after a frame before it is whole.
 *
 * A checkpoint seals the journal by renaming it to "<journal>.old" (a rename needs no room on a
 * full disk), saves the memory, then places the fresh journal and removes the sealed one. The
 * journal read at open is the current one, or the sealed one when no fresh one was placed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "kavriJournal.h"
#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

constexpr size_t KavriFrameHeader = 8;
/* A record longer than this is taken for a damaged length: the store's records stay far below
 * it (a text is bounded by the line read, a context by the sentences it holds). */
constexpr uint32_t KavriRecordLimit = 1U << 30;

constexpr std::array<uint32_t, 256> KavriCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t crc = index;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x82F63B78U : crc >> 1; // Castagnoli, reflected
        }
        table[index] = crc;
    }
    return table;
}
constexpr std::array<uint32_t, 256> KavriCrc = KavriCrcTable();

void KavriPutLe32(std::string &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

uint32_t KavriGetLe32(const char *bytes) {
    uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    }
    return value;
}

void KavriFrame(std::string &out, std::string_view record) {
    KavriPutLe32(out, static_cast<uint32_t>(record.size()));
    KavriPutLe32(out, KavriCrc32c(record));
    out.append(record);
}

std::string KavriReason(const std::string &path, int error) {
    return path + ": " + strerror(error);
}

/* Writes all of `bytes` to `descriptor`; 0 or the errno value. */
int KavriWriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = write(descriptor, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return 0;
}

/* Reads the whole file `descriptor`; 0 or the errno value. */
int KavriReadAll(int descriptor, std::string &bytes) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(descriptor, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

KavriCheckpointFault KavriFault = nullptr;
bool KavriFaultStruck = false; /* a stage stopped a checkpoint since the hook was set */

class KavriFileLog final : public KavriLog {
  public:
    explicit KavriFileLog(std::string path) : path_(std::move(path)), sealedPath_(path_ + ".old") {}
    ~KavriFileLog() override { CloseDescriptor(); }
    KavriFileLog(const KavriFileLog &) = delete;
    KavriFileLog &operator=(const KavriFileLog &) = delete;

    bool ReadAll(std::vector<std::string> &records, bool &exists, bool &sealed, std::string &defect,
                 std::string &error) override;
    void Append(std::string_view record) override { KavriFrame(pending_, record); }
    bool Sync(std::string &error) override;
    bool Seal(std::string &error) override;
    bool Unseal(std::string &error) override;
    bool Reset(const std::vector<std::string> &records, std::string &error) override;
    bool Remove(std::string &error) override;
    long long Bytes() const override { return durable_ + static_cast<long long>(pending_.size()); }

  private:
    void CloseDescriptor() {
        if (descriptor_ >= 0) {
            close(descriptor_);
            descriptor_ = -1;
        }
    }

    std::string path_;
    std::string sealedPath_; /* "<path>.old" */
    int descriptor_ = -1;    /* the journal open for appending, or -1 until it is needed */
    long long durable_ = 0;  /* the bytes of whole frames in the file */
    std::string pending_;    /* frames appended since the last Sync */
};

bool KavriFileLog::ReadAll(std::vector<std::string> &records, bool &exists, bool &sealed,
                           std::string &defect, std::string &error) {
    records.clear();
    defect.clear();
    // A fresh journal that a kill kept from being renamed into place holds nothing the old one
    // does not: it goes. A sealed one beside a fresh one was replaced: it goes too.
    unlink((path_ + ".new").c_str());
    int descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    sealed = false;
    if (descriptor >= 0) {
        unlink(sealedPath_.c_str());
    } else if (errno == ENOENT) {
        descriptor = open(sealedPath_.c_str(), O_RDONLY | O_CLOEXEC);
        sealed = descriptor >= 0;
    }
    exists = descriptor >= 0;
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = KavriReason(path_, errno);
        return false;
    }
    std::string bytes;
    const int failure = KavriReadAll(descriptor, bytes);
    close(descriptor);
    if (failure != 0) {
        error = KavriReason(path_, failure);
        return false;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        const uint32_t length = left >= KavriFrameHeader ? KavriGetLe32(&bytes[at]) : 0;
        if (left < KavriFrameHeader || length > KavriRecordLimit ||
            length > left - KavriFrameHeader) {
            defect = "a torn last record (" + std::to_string(left) + " bytes) is ignored";
            break;
        }
        const std::string_view record(&bytes[at + KavriFrameHeader], length);
        if (KavriCrc32c(record) != KavriGetLe32(&bytes[at + 4])) {
            const size_t end = at + KavriFrameHeader + length;
            defect = end == bytes.size()
                         ? "a torn last record (" + std::to_string(left) + " bytes) is ignored"
                         : "a damaged record at byte " + std::to_string(at) + ": it and the " +
                               std::to_string(bytes.size() - end) + " bytes after it are ignored";
            break;
        }
        records.emplace_back(record);
        at += KavriFrameHeader + length;
    }
    durable_ = static_cast<long long>(at);
    return true;
}

bool KavriFileLog::Sync(std::string &error) {
    if (pending_.empty()) {
        return true;
    }
    if (descriptor_ < 0) {
        descriptor_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    int failure = descriptor_ < 0 ? errno : KavriWriteAll(descriptor_, pending_);
    if (failure == 0 && fdatasync(descriptor_) != 0) {
        failure = errno;
    }
    const size_t written = pending_.size();
    pending_.clear();
    if (failure != 0) {
        // What reached the file of this batch goes, so that later frames never follow a torn one.
        if (descriptor_ >= 0 && ftruncate(descriptor_, durable_) == 0) {
            fdatasync(descriptor_);
        }
        error = KavriReason(path_, failure);
        return false;
    }
    durable_ += static_cast<long long>(written);
    return true;
}

bool KavriFileLog::Seal(std::string &error) {
    CloseDescriptor();
    // Without a journal (a fresh one could not be placed after the last save) it is sealed.
    if (rename(path_.c_str(), sealedPath_.c_str()) != 0 && errno != ENOENT) {
        error = KavriReason(path_, errno);
        return false;
    }
    return KavriSyncDirectoryOf(path_, error);
}

bool KavriFileLog::Unseal(std::string &error) {
    if (rename(sealedPath_.c_str(), path_.c_str()) != 0) {
        error = KavriReason(sealedPath_, errno);
        return false;
    }
    return true;
}

bool KavriFileLog::Reset(const std::vector<std::string> &records, std::string &error) {
    const std::string temporary = path_ + ".new";
    std::string bytes;
    for (const std::string &record : records) {
        KavriFrame(bytes, record);
    }
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int failure = descriptor < 0 ? errno : KavriWriteAll(descriptor, bytes);
    if (failure == 0 && fdatasync(descriptor) != 0) {
        failure = errno;
    }
    if (failure == 0 && KavriCheckpointStops(KavriCheckpointStage::JournalWritten)) {
        close(descriptor);
        error = KavriReason(path_, EINTR);
        return false;
    }
    if (failure == 0 && rename(temporary.c_str(), path_.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        unlink(temporary.c_str());
        error = KavriReason(failure == 0 ? temporary : path_, failure);
        return false;
    }
    // The old journal's descriptor now names the file the rename replaced: appends go to the new.
    CloseDescriptor();
    descriptor_ = descriptor;
    durable_ = static_cast<long long>(bytes.size());
    pending_.clear();
    if (KavriCheckpointStops(KavriCheckpointStage::JournalPlaced)) {
        error = KavriReason(path_, EINTR);
        return false;
    }
    if (!KavriSyncDirectoryOf(path_, error)) {
        return false;
    }
    // Left behind, it would be removed by the next read: the fresh journal is beside it.
    unlink(sealedPath_.c_str());
    return true;
}

bool KavriFileLog::Remove(std::string &error) {
    CloseDescriptor();
    durable_ = 0;
    pending_.clear();
    for (const std::string &path : {path_, sealedPath_}) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = KavriReason(path, errno);
            return false;
        }
    }
    return KavriSyncDirectoryOf(path_, error);
}

} // namespace

/* ==== Operations ============================================================================ */

std::unique_ptr<KavriLog> KavriFileLogMake(const std::string &path) {
    return std::make_unique<KavriFileLog>(path);
}

uint32_t KavriCrc32c(std::string_view bytes, uint32_t crc) {
    crc = ~crc;
    for (const char byte : bytes) {
        crc = KavriCrc[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

bool KavriFileDigestOf(const std::string &path, KavriFileDigest &digest, std::string &error) {
    digest = KavriFileDigest{};
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = KavriReason(path, errno);
        return false;
    }
    // Eight bytes at a time through a multiply and a shift: a 17 MB memory hashes in about 5 ms.
    uint64_t hash = 0xCBF29CE484222325ULL;
    long long size = 0;
    std::vector<char> chunk(1 << 20);
    int failure = 0;
    for (;;) {
        size_t filled = 0;
        while (filled < chunk.size()) {
            const ssize_t got = read(descriptor, chunk.data() + filled, chunk.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                failure = got < 0 ? errno : 0;
                break;
            }
            filled += static_cast<size_t>(got);
        }
        size_t at = 0;
        for (; at + 8 <= filled; at += 8) {
            uint64_t word;
            memcpy(&word, chunk.data() + at, 8);
            hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
            hash ^= hash >> 32;
        }
        for (; at < filled; ++at) { // the file's last bytes, one at a time
            hash = (hash ^ static_cast<unsigned char>(chunk[at])) * 0x9E3779B97F4A7C15ULL;
            hash ^= hash >> 32;
        }
        size += static_cast<long long>(filled);
        if (failure != 0 || filled < chunk.size()) {
            break;
        }
    }
    close(descriptor);
    if (failure != 0) {
        error = KavriReason(path, failure);
        return false;
    }
    digest.size = size;
    digest.hash = hash;
    return true;
}

bool KavriSyncDirectoryOf(const std::string &path, std::string &error) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = KavriReason(directory, errno);
        return false;
    }
    // Some file systems cannot sync a directory (EINVAL): their renames are as durable as they get.
    const bool synced = fsync(descriptor) == 0 || errno == EINVAL;
    const int reason = errno;
    close(descriptor);
    if (!synced) {
        error = KavriReason(directory, reason);
    }
    return synced;
}

/* ==== Fault injection ======================================================================= */

void KavriSetCheckpointFault(KavriCheckpointFault fault) {
    KavriFault = fault;
    KavriFaultStruck = false;
}

bool KavriCheckpointStops(KavriCheckpointStage stage) {
    if (KavriFault != nullptr && KavriFault(stage)) {
        KavriFaultStruck = true;
    }
    return KavriFaultStruck;
}

bool KavriCheckpointStopped() {
    return KavriFaultStruck;
}
