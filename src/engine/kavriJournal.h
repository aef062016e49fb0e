/*
 * kavriJournal.h: the journal's storage, private to the engine. The store (kavriStore.cpp) keeps
 * its steps in an ordered log of records behind KavriLog: a file beside the memory here, and any
 * other ordered log (a stream of a message broker) could take its place through the same five
 * operations. The store decides what a record says; a log only keeps records whole and in order.
 */
#ifndef KAVRI_KAVRI_JOURNAL_H
#define KAVRI_KAVRI_JOURNAL_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/* An ordered log of records, kept as generations: the records since a checkpoint. Every
 * operation but Append reports a failure as false with a one-line reason in `error` that names
 * the log ("kavri.xml.journal: No space left on device"). */
class KavriLog {
  public:
    virtual ~KavriLog() = default;
    /* Every whole record of the current generation, in order, into `records`; a log that does
     * not exist has none (and *exists false). *sealed tells that the generation was sealed (a
     * checkpoint began) and no fresh one replaced it. A damaged end (a record cut short by a
     * kill, or one whose checksum does not match) is not read: `defect` then describes it in
     * one line. */
    virtual bool ReadAll(std::vector<std::string> &records, bool &exists, bool &sealed,
                         std::string &defect, std::string &error) = 0;
    /* Appends `record` after the others; it is durable only after the next Sync. */
    virtual void Append(std::string_view record) = 0;
    /* Makes every record appended so far durable. After a failure the log holds what it held
     * at the last Sync that succeeded and the records since are dropped. */
    virtual bool Sync(std::string &error) = 0;
    /* Marks the generation as the one a save of the memory is about to follow, durably, without
     * writing into it (a full disk still lets a checkpoint through). */
    virtual bool Seal(std::string &error) = 0;
    /* The save failed: the sealed generation goes on as it was. */
    virtual bool Unseal(std::string &error) = 0;
    /* Replaces the whole log by a fresh generation of `records`, durably and at once: a kill
     * leaves either the old log or the new one. Records appended and not synced are dropped. */
    virtual bool Reset(const std::vector<std::string> &records, std::string &error) = 0;
    /* Removes the log (durably); a log that does not exist is removed already. */
    virtual bool Remove(std::string &error) = 0;
    /* The bytes the log holds, with what is appended and not yet synced. */
    virtual long long Bytes() const = 0;
};

/* The journal file `path`: records framed by their length and a CRC32C each, appended with
 * write() and made durable with fdatasync(). Seal renames it to "<path>.old", Reset writes
 * "<path>.new" and renames it over `path`, then removes "<path>.old". */
std::unique_ptr<KavriLog> KavriFileLogMake(const std::string &path);

/* The CRC32C (Castagnoli) of `bytes`, continuing `crc` (0 to begin). */
uint32_t KavriCrc32c(std::string_view bytes, uint32_t crc = 0);

/* What identifies one version of a memory file: its size (-1 when it does not exist) and a
 * 64-bit hash of its bytes. */
struct KavriFileDigest {
    long long size = -1;
    uint64_t hash = 0;
    bool operator==(const KavriFileDigest &) const = default;
};
/* The digest of the file `path` (a missing file has size -1); false with `error` when it cannot
 * be read. */
bool KavriFileDigestOf(const std::string &path, KavriFileDigest &digest, std::string &error);

/* Syncs the directory that holds `path`, so that a rename or removal in it is durable. */
bool KavriSyncDirectoryOf(const std::string &path, std::string &error);

/* ==== Fault injection (tests) =============================================================== */

/* The stages of a checkpoint, in order, at which a test may stop it as a kill would. */
enum class KavriCheckpointStage {
    Marked,         /* the journal is sealed: a checkpoint begins */
    Saved,          /* the memory file is replaced */
    JournalWritten, /* the fresh journal is written under its temporary name */
    JournalPlaced,  /* the fresh journal is renamed over the old one */
};
/* Called at each stage of every checkpoint while set; returning true stops the checkpoint
 * there as a kill would: the store does nothing more on disk (its close then only releases the
 * lock and the memory). Process-wide; null (the default) turns it off. */
using KavriCheckpointFault = bool (*)(KavriCheckpointStage stage);
void KavriSetCheckpointFault(KavriCheckpointFault fault);
/* True when the hook stops the checkpoint at `stage` (a failure reported as EINTR). */
bool KavriCheckpointStops(KavriCheckpointStage stage);
/* True once a stage stopped a checkpoint since the hook was last set: the store is then as a
 * killed process leaves it, and does nothing more on disk. */
bool KavriCheckpointStopped();

#endif
