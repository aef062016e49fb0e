/*
 * kavriStore.cpp: a memory with its lock, its open conversations and its journal.
 *
 * The journal is a sequence of generations, each one the steps since a checkpoint. A generation
 * begins with a header naming the memory file it follows (the file's digest: its size and a hash
 * of its bytes), then the contexts of the conversations open at the checkpoint, then one record
 * per step: a message, a forget, a conversation's end. A step record holds what replays it (the
 * text, the person, the draw's seed) and also the conversation's context after it, which checks
 * that a replay gives what the run gave and brings the conversations back when the memory file
 * already holds the steps.
 *
 * A checkpoint seals the journal (KavriLog::Seal), saves the memory, then replaces the journal
 * by a fresh generation that follows the saved file. At open, a journal whose header names the
 * memory file as it is replays in full. A sealed one that names another file was left by a
 * checkpoint killed after its save: the file holds every step, and only the contexts are taken
 * from it. One not sealed that names another file follows a file that another program changed
 * while nobody held the lock: its steps are replayed onto the file as it is, and that is
 * reported. A checkpoint whose save leaves the file's bytes as they were (possible only for steps
 * that change no byte of it, which messages and forgets do not) would be replayed in full again.
 *
 * Silent learning is not journaled; it only notes that the memory is ahead of the journal, and
 * the next journaled step first makes a checkpoint.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavriJournal.h"
#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

struct KavriStoreStruct {
    KavriLock *lock = nullptr;
    Kavri *memory = nullptr;
    std::string memoryPath; /* as given: what is loaded and saved */
    std::map<std::string, KavriConversation *, std::less<>> conversations; /* id order */
    mutable const std::pair<const std::string, KavriConversation *> *recent = nullptr; /* found */
    std::unique_ptr<KavriLog> log; /* null without a journal */
    bool logExists = false;        /* the journal file is there */
    bool generation = false;       /* the journal follows the memory file as it is now */
    bool changed = false;          /* a step since the last checkpoint */
    bool unjournaled = false;      /* silent learning since the last checkpoint */
    std::string broken;            /* why the journal cannot be written since a failed sync */
    bool saveReported = false;     /* the last checkpoint failed in the save, which reported it */
    bool stopped = false;          /* a test's fault stopped a checkpoint as a kill would */
};

/* ==== Private helpers ======================================================================= */

namespace {

/* Record types. */
constexpr char KavriRecordHeader = 'H';
constexpr char KavriRecordContext = 'C';
constexpr char KavriRecordMessage = 'M';
constexpr char KavriRecordForget = 'F';
constexpr char KavriRecordEnd = 'E';
constexpr unsigned char KavriJournalVersion = 1;

/* ---- Encoding: a type byte, then fields; a text is its length + 1 as a varint then its bytes,
 * a null text a single 0; a number 8 bytes little-endian. */

void KavriPutNumber(std::string &out, uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void KavriPutText(std::string &out, const char *text) {
    uint64_t length = text != nullptr ? strlen(text) + 1 : 0;
    do {
        const auto low = static_cast<unsigned char>(length & 0x7F);
        length >>= 7;
        out.push_back(static_cast<char>(length != 0 ? (low | 0x80) : low));
    } while (length != 0);
    if (text != nullptr) {
        out.append(text);
    }
}

/* Reads the fields of one record; any read past its end or malformed field fails it. */
class KavriRecordReader {
  public:
    explicit KavriRecordReader(std::string_view record) : rest_(record) {}
    bool Byte(char &value) {
        if (rest_.empty()) {
            return false;
        }
        value = rest_[0];
        rest_.remove_prefix(1);
        return true;
    }
    bool Number(uint64_t &value) {
        if (rest_.size() < 8) {
            return false;
        }
        value = 0;
        for (int index = 7; index >= 0; --index) {
            value = (value << 8) | static_cast<unsigned char>(rest_[static_cast<size_t>(index)]);
        }
        rest_.remove_prefix(8);
        return true;
    }
    bool Text(std::optional<std::string> &value) {
        uint64_t length = 0;
        for (int shift = 0;; shift += 7) {
            char byte;
            if (shift > 63 || !Byte(byte)) {
                return false;
            }
            length |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        if (length == 0) {
            value.reset();
            return true;
        }
        if (length - 1 > rest_.size()) {
            return false;
        }
        value.emplace(rest_.substr(0, length - 1));
        rest_.remove_prefix(length - 1);
        return value->find('\0') == std::string::npos;
    }
    std::string_view Rest() const { return rest_; }
    bool AtEnd() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

const char *KavriOrNull(const std::optional<std::string> &text) {
    return text.has_value() ? text->c_str() : nullptr;
}

/* The conversation's context, without its id: what a step record ends with. */
std::string KavriContextFields(const KavriConversation *conversation) {
    std::string out;
    KavriPutText(out, conversation->person);
    KavriPutText(out, conversation->lastSentence);
    KavriPutText(out, conversation->lastAnswer.Sentence());
    KavriPutText(out, conversation->lastAnswer.Reply());
    KavriPutText(out, conversation->lastAnswer.Shown());
    out.push_back(conversation->taught ? '1' : '0');
    return out;
}

/* Sets `conversation` to the context fields `reader` is at; false when they are malformed. */
bool KavriContextRead(KavriRecordReader &reader, KavriConversation *conversation) {
    std::optional<std::string> person, last, sentence, reply, shown;
    char taught;
    if (!reader.Text(person) || !reader.Text(last) || !reader.Text(sentence) ||
        !reader.Text(reply) || !reader.Text(shown) || !reader.Byte(taught) || !reader.AtEnd() ||
        !person.has_value()) {
        return false;
    }
    KavriConversationSetPerson(conversation, person->c_str());
    free(conversation->lastSentence);
    conversation->lastSentence = last.has_value() ? KavriCopy(last->c_str()) : nullptr;
    conversation->lastAnswer.Restore(KavriOrNull(sentence), KavriOrNull(reply), KavriOrNull(shown));
    conversation->taught = taught == '1';
    return true;
}

std::string KavriHeaderRecord(const KavriFileDigest &digest) {
    std::string out(1, KavriRecordHeader);
    out.push_back(static_cast<char>(KavriJournalVersion));
    KavriPutNumber(out, static_cast<uint64_t>(digest.size));
    KavriPutNumber(out, digest.hash);
    return out;
}

bool KavriHeaderRead(std::string_view record, KavriFileDigest &digest) {
    KavriRecordReader reader(record);
    char type, version;
    uint64_t size, hash;
    if (!reader.Byte(type) || type != KavriRecordHeader || !reader.Byte(version) ||
        static_cast<unsigned char>(version) != KavriJournalVersion || !reader.Number(size) ||
        !reader.Number(hash) || !reader.AtEnd()) {
        return false;
    }
    digest.size = static_cast<long long>(size);
    digest.hash = hash;
    return true;
}

/* A record that begins with the type and the conversation's id. */
std::string KavriRecordBegin(char type, const std::string &id) {
    std::string out(1, type);
    KavriPutText(out, id.c_str());
    return out;
}

void KavriStoreError(char **error, const std::string &message) {
    if (error != nullptr) {
        *error = KavriCopy(message.c_str());
    }
}

void KavriReport(const std::string &message) {
    fprintf(stderr, "%s: %s\n", KavriProgramName(), message.c_str());
}

KavriConversation *KavriStoreFind(const KavriStore *store, std::string_view id) {
    // Silent learning names the same conversation a million times in a row: the last one found
    // is kept at hand, which spares the walk of the tree per line.
    if (store->recent != nullptr && store->recent->first == id) {
        return store->recent->second;
    }
    const auto found = store->conversations.find(id);
    if (found == store->conversations.end()) {
        return nullptr;
    }
    store->recent = &*found;
    return found->second;
}

/* Conversation `id`, made with `person` when it is not open; an open one takes `person` when it
 * is not null. */
KavriConversation *KavriStoreMake(KavriStore *store, std::string_view id, const char *person) {
    KavriConversation *conversation = KavriStoreFind(store, id);
    if (conversation == nullptr) {
        conversation = KavriConversationCreate(person);
        store->conversations.emplace(std::string(id), conversation);
    } else if (person != nullptr) {
        KavriConversationSetPerson(conversation, person);
    }
    return conversation;
}

void KavriStoreDrop(KavriStore *store, const std::string &id) {
    const auto found = store->conversations.find(id);
    if (found != store->conversations.end()) {
        if (store->recent == &*found) {
            store->recent = nullptr;
        }
        KavriConversationFree(found->second);
        store->conversations.erase(found);
    }
}

/* The first records of a generation that follows the memory file with `digest`. */
std::vector<std::string> KavriGenerationStart(const KavriStore *store,
                                              const KavriFileDigest &digest) {
    std::vector<std::string> records{KavriHeaderRecord(digest)};
    for (const auto &[id, conversation] : store->conversations) {
        records.push_back(KavriRecordBegin(KavriRecordContext, id) +
                          KavriContextFields(conversation));
    }
    return records;
}

/* Replaces the journal by a generation that follows the memory file as it is now. */
bool KavriStoreStartGeneration(KavriStore *store, std::string &error) {
    KavriFileDigest digest;
    if (!KavriFileDigestOf(store->memoryPath, digest, error) ||
        !store->log->Reset(KavriGenerationStart(store, digest), error)) {
        return false;
    }
    store->logExists = true;
    store->generation = true;
    store->broken.clear();
    return true;
}

/* What a journaled step needs first: the journal writable and following the memory as it is.
 * False with `error` when the step must be refused (nothing has changed then). */
bool KavriStoreReady(KavriStore *store, std::string &error) {
    if (store->stopped) {
        error = "the store was stopped";
        return false;
    }
    if (store->log == nullptr) {
        return true;
    }
    if (store->unjournaled) {
        char *failure = nullptr;
        if (KavriStoreCheckpoint(store, &failure) != 0) {
            error = failure != nullptr ? failure : "the checkpoint failed";
            free(failure);
            return false;
        }
    }
    if (!store->broken.empty()) {
        // A checkpoint writes the memory with every step the failed sync lost and starts afresh.
        char *failure = nullptr;
        if (KavriStoreCheckpoint(store, &failure) != 0) {
            error = failure != nullptr ? failure : store->broken;
            free(failure);
            return false;
        }
    }
    return store->generation || KavriStoreStartGeneration(store, error);
}

void KavriStoreAppend(KavriStore *store, const std::string &record) {
    store->changed = true;
    if (store->log != nullptr) {
        store->log->Append(record);
    }
}

/* ---- Steps, as made and as replayed. */

std::string KavriMessageRecord(const std::string &id, const char *person, const char *text,
                               unsigned long long seed) {
    std::string out = KavriRecordBegin(KavriRecordMessage, id);
    KavriPutText(out, person);
    KavriPutText(out, text);
    KavriPutNumber(out, seed);
    return out;
}

char *KavriStoreApplyMessage(KavriStore *store, const std::string &id, const char *person,
                             const char *text, unsigned long long seed, int *taught,
                             std::string &record) {
    KavriConversation *conversation = KavriStoreMake(store, id, person);
    char *answer = KavriConversationMessage(store->memory, conversation, text, seed, taught);
    record = KavriMessageRecord(id, person, text, seed) + KavriContextFields(conversation);
    return answer;
}

/* How a journal left behind is taken back. */
enum class KavriReplayMode {
    Steps,    /* onto the memory file it follows */
    Contexts, /* the file holds its steps already: only the conversations come back */
};

/* What a replay did. */
struct KavriReplayed {
    int steps = 0;       /* steps applied to the memory */
    int diverged = 0;    /* steps whose context came out other than the run's */
    std::string damaged; /* the first malformed record, if any */
};

/* Applies one step or context record. False when it is malformed. */
bool KavriReplayRecord(KavriStore *store, std::string_view record, KavriReplayMode mode,
                       KavriReplayed &replayed) {
    KavriRecordReader reader(record);
    char type;
    std::optional<std::string> id;
    if (!reader.Byte(type)) {
        return false;
    }
    if (!reader.Text(id) || !id.has_value() || !KavriConversationIdValid(id->c_str())) {
        return false;
    }
    if (type == KavriRecordEnd) {
        KavriStoreDrop(store, *id);
        return reader.AtEnd();
    }
    std::optional<std::string> person, text;
    uint64_t seed = 0;
    if (type == KavriRecordMessage &&
        (!reader.Text(person) || !reader.Text(text) || !text.has_value() || !reader.Number(seed))) {
        return false;
    }
    if (type != KavriRecordContext && type != KavriRecordMessage && type != KavriRecordForget) {
        return false;
    }
    const std::string_view context = reader.Rest();
    // The recorded context is checked on a scratch conversation before anything changes.
    KavriConversation *recorded = KavriConversationCreate(nullptr);
    const bool wellFormed = KavriContextRead(reader, recorded);
    if (!wellFormed) {
        KavriConversationFree(recorded);
        return false;
    }
    KavriConversation *conversation = nullptr;
    if (type == KavriRecordContext || mode == KavriReplayMode::Contexts) {
        KavriStoreDrop(store, *id);
        store->conversations.emplace(*id, recorded);
        return true;
    }
    KavriConversationFree(recorded);
    if (type == KavriRecordMessage) {
        conversation = KavriStoreMake(store, *id, KavriOrNull(person));
        free(KavriConversationMessage(store->memory, conversation, text->c_str(), seed, nullptr));
    } else {
        conversation = KavriStoreMake(store, *id, nullptr);
        free(KavriConversationForget(store->memory, conversation));
    }
    ++replayed.steps;
    if (KavriContextFields(conversation) != context) {
        ++replayed.diverged;
    }
    return true;
}

/* Takes back the journal's `records` (read by ReadAll): the memory and the conversations as the
 * run that wrote it left them. */
KavriReplayed KavriStoreReplay(KavriStore *store, const std::vector<std::string> &records,
                               bool sealed, const KavriFileDigest &memoryDigest, bool &follows) {
    KavriReplayed replayed;
    KavriFileDigest followed;
    if (records.empty() || !KavriHeaderRead(records[0], followed)) {
        replayed.damaged = "it has no header";
        follows = false;
        return replayed;
    }
    follows = followed == memoryDigest;
    const bool savedAfter = !follows && sealed;
    if (!follows && !savedAfter) {
        KavriReport(store->memoryPath +
                    " was changed since its journal was written: the journal's steps are "
                    "replayed onto it");
    }
    const KavriReplayMode mode = savedAfter ? KavriReplayMode::Contexts : KavriReplayMode::Steps;
    for (size_t index = 1; index < records.size(); ++index) {
        if (!KavriReplayRecord(store, records[index], mode, replayed)) {
            replayed.damaged =
                "record " + std::to_string(index + 1) + " is malformed: it and the " +
                std::to_string(records.size() - index - 1) + " records after it are ignored";
            break;
        }
    }
    return replayed;
}

/* Opens the journal of the store and takes back what it holds. False with `error` when it
 * cannot be read or the checkpoint after a replay fails. */
bool KavriStoreRecover(KavriStore *store, std::string &error) {
    // Beside the file the lock holds: through a link, beside the file it leads to; otherwise
    // named as the memory was, so that reports name it as the person typed it.
    struct stat status;
    const bool link = lstat(store->memoryPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    const std::string journalPath =
        (link ? std::string(KavriLockMemoryPath(store->lock)) : store->memoryPath) + ".journal";
    store->log = KavriFileLogMake(journalPath);
    std::vector<std::string> records;
    std::string defect;
    bool sealed = false;
    if (!store->log->ReadAll(records, store->logExists, sealed, defect, error)) {
        return false;
    }
    if (!store->logExists) {
        return true;
    }
    KavriFileDigest memoryDigest;
    if (!KavriFileDigestOf(store->memoryPath, memoryDigest, error)) {
        return false;
    }
    bool follows = false;
    const KavriReplayed replayed = KavriStoreReplay(store, records, sealed, memoryDigest, follows);
    if (!defect.empty()) {
        KavriReport(journalPath + ": " + defect);
    }
    if (!replayed.damaged.empty()) {
        KavriReport(journalPath + ": " + replayed.damaged);
    }
    if (replayed.diverged > 0) {
        KavriReport(journalPath + ": " + std::to_string(replayed.diverged) + " of its " +
                    std::to_string(replayed.steps) +
                    " steps replayed to another answer than the run's");
    }
    if (replayed.steps > 0) {
        KavriTrace("%s: %d steps replayed\n", journalPath.c_str(), replayed.steps);
    }
    store->generation = follows;
    if (replayed.steps == 0 && follows && !sealed && defect.empty() && replayed.damaged.empty()) {
        return true; // contexts only, onto the file they follow: the journal goes on as it is
    }
    store->changed = true;
    char *failure = nullptr;
    if (KavriStoreCheckpoint(store, &failure) != 0) {
        error = failure != nullptr ? failure : "the checkpoint failed";
        free(failure);
        return false;
    }
    return true;
}

/* The checkpoint; `closing` removes the journal instead of starting a fresh one when no
 * conversation is open. */
int KavriStoreCheckpointAs(KavriStore *store, bool closing, char **error) {
    std::string failure;
    store->saveReported = false;
    if (store->stopped) {
        KavriStoreError(error, "the store was stopped");
        return -1;
    }
    const bool journaled = store->log != nullptr && store->logExists;
    if (journaled) {
        // The steps not yet synced are in the save; a sync that fails here loses none.
        if (store->generation && !store->log->Sync(failure)) {
            store->broken = failure;
        }
        if (!store->log->Seal(failure)) {
            KavriStoreError(error, failure);
            return -1;
        }
    }
    if (KavriCheckpointStops(KavriCheckpointStage::Marked)) {
        store->stopped = true;
        KavriStoreError(error, "the checkpoint was stopped");
        return -1;
    }
    if (KavriSave(store->memory, store->memoryPath.c_str()) != 0) {
        const int reason = errno;
        KavriStoreError(error, store->memoryPath + ": " + strerror(reason));
        store->saveReported = true;
        if (journaled && !store->log->Unseal(failure)) {
            store->generation = false; // the sealed journal is taken back at the next open
        }
        return -1;
    }
    // From here the file holds every step: the old generation must not be replayed onto it.
    store->generation = false;
    store->changed = false;
    store->unjournaled = false;
    store->broken.clear();
    if (KavriCheckpointStops(KavriCheckpointStage::Saved)) {
        store->stopped = true;
        KavriStoreError(error, "the checkpoint was stopped");
        return -1;
    }
    if (!journaled) {
        return 0; // the first journaled step starts a journal
    }
    bool done = KavriSyncDirectoryOf(store->memoryPath, failure);
    if (done && closing && store->conversations.empty()) {
        done = store->log->Remove(failure);
        store->logExists = !done;
    } else if (done) {
        done = KavriStoreStartGeneration(store, failure);
    }
    if (KavriCheckpointStopped()) {
        store->stopped = true;
        KavriStoreError(error, "the checkpoint was stopped");
        return -1;
    }
    if (!done) {
        // The sealed journal stays: a kill now takes only its contexts.
        KavriStoreError(error, failure);
        return -1;
    }
    return 0;
}

/* Closes the store; `atExit`: without a checkpoint, the memory left to the system. */
int KavriStoreCloseAs(KavriStore *store, bool atExit, char **error) {
    if (store == nullptr) {
        return 0;
    }
    int closed = 0;
    if (!store->stopped && !atExit && (store->changed || store->unjournaled)) {
        closed = KavriStoreCheckpointAs(store, true, error);
    } else if (!store->stopped && (store->changed || store->unjournaled)) {
        // The caller's last checkpoint failed: the journal stays for the next open.
    } else if (!store->stopped && store->log != nullptr && store->logExists &&
               store->conversations.empty()) {
        std::string failure;
        if (store->log->Remove(failure)) {
            store->logExists = false;
        }
    }
    for (auto &[id, conversation] : store->conversations) {
        KavriConversationFree(conversation);
    }
    KavriLockRelease(store->lock);
    if (atExit) {
        KavriKillAtExit(store->memory);
    } else {
        KavriKill(store->memory);
    }
    delete store;
    return closed;
}

} // namespace

/* ==== Operations ============================================================================ */

int KavriConversationIdValid(const char *id) {
    if (id == nullptr) {
        return 0;
    }
    const size_t length = strlen(id);
    if (length == 0 || length > 64) {
        return 0;
    }
    for (size_t index = 0; index < length; ++index) {
        const unsigned char byte = static_cast<unsigned char>(id[index]);
        if (!((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
              (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-')) {
            return 0;
        }
    }
    return 1;
}

KavriStore *KavriStoreOpen(const char *memoryPath, const KavriStoreOptions *options, char **error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    const char *path = memoryPath != nullptr ? memoryPath : KavriDefaultFile;
    if (options != nullptr && options->programName != nullptr) {
        KavriSetProgramName(options->programName); // the lock names its holder with it
    }
    KavriLock *lock = KavriLockAcquire(path, error);
    if (lock == nullptr) {
        return nullptr;
    }
    Kavri *memory = KavriOpen(path, 0, error);
    if (memory == nullptr) {
        KavriLockRelease(lock);
        return nullptr;
    }
    auto *store = new KavriStore;
    store->lock = lock;
    store->memory = memory;
    store->memoryPath = path;
    std::string failure;
    if (options != nullptr && options->journal != 0 && !KavriStoreRecover(store, failure)) {
        KavriStoreError(error, failure);
        store->stopped = true; // nothing more on disk: the journal stays for the next open
        KavriStoreClose(store, nullptr);
        return nullptr;
    }
    return store;
}

Kavri *KavriStoreMemory(KavriStore *store) {
    KavriAssert(store != nullptr);
    return store->memory;
}

char *KavriStoreMessage(KavriStore *store, const char *id, const char *person, const char *text,
                        unsigned long long seed, int *taught, char **error) {
    KavriAssert(store != nullptr && id != nullptr && text != nullptr);
    std::string failure;
    if (!KavriStoreReady(store, failure)) {
        KavriStoreError(error, failure);
        return nullptr;
    }
    std::string record;
    char *answer = KavriStoreApplyMessage(store, id, person, text, seed, taught, record);
    KavriStoreAppend(store, record);
    return answer;
}

int KavriStoreLearn(KavriStore *store, const char *id, const char *person, const char *text,
                    char **error) {
    KavriAssert(store != nullptr && id != nullptr && text != nullptr);
    if (store->stopped) {
        KavriStoreError(error, "the store was stopped");
        return -1;
    }
    KavriConversationLearn(store->memory, KavriStoreMake(store, id, person), text);
    store->changed = true;
    store->unjournaled = store->log != nullptr;
    return 0;
}

int KavriStoreForget(KavriStore *store, const char *id, char **forgotten, char **error) {
    KavriAssert(store != nullptr && id != nullptr && forgotten != nullptr);
    *forgotten = nullptr;
    KavriConversation *conversation = KavriStoreFind(store, id);
    if (conversation == nullptr || conversation->lastAnswer.Sentence() == nullptr) {
        return 0;
    }
    std::string failure;
    if (!KavriStoreReady(store, failure)) {
        KavriStoreError(error, failure);
        return -1;
    }
    *forgotten = KavriConversationForget(store->memory, conversation);
    if (*forgotten == nullptr) {
        return 0; // the answer was no longer in its list: nothing changed
    }
    KavriStoreAppend(store,
                     KavriRecordBegin(KavriRecordForget, id) + KavriContextFields(conversation));
    return 1;
}

int KavriStoreEnd(KavriStore *store, const char *id, char **error) {
    KavriAssert(store != nullptr && id != nullptr);
    if (KavriStoreFind(store, id) == nullptr) {
        return 0;
    }
    if (store->stopped || !store->broken.empty()) {
        KavriStoreError(error, store->stopped ? "the store was stopped" : store->broken);
        return -1;
    }
    KavriStoreDrop(store, id);
    // Without a journal that follows the memory there is nothing the conversation could be
    // replayed from; the end changes no memory, so silent learning needs no checkpoint first.
    if (store->generation) {
        KavriStoreAppend(store, KavriRecordBegin(KavriRecordEnd, id));
    }
    return 0;
}

int KavriStoreEndAll(KavriStore *store, char **error) {
    KavriAssert(store != nullptr);
    std::vector<std::string> ids;
    for (const auto &[id, conversation] : store->conversations) {
        ids.push_back(id);
    }
    for (const std::string &id : ids) {
        if (KavriStoreEnd(store, id.c_str(), error) != 0) {
            return -1;
        }
    }
    return 0;
}

const KavriConversation *KavriStoreConversation(const KavriStore *store, const char *id) {
    KavriAssert(store != nullptr && id != nullptr);
    return KavriStoreFind(store, id);
}

void KavriStoreVisitConversations(const KavriStore *store,
                                  void (*visit)(const char *id, void *context), void *context) {
    KavriAssert(store != nullptr && visit != nullptr);
    for (const auto &[id, conversation] : store->conversations) {
        visit(id.c_str(), context);
    }
}

int KavriStoreSync(KavriStore *store, char **error) {
    KavriAssert(store != nullptr);
    if (store->stopped || store->log == nullptr) {
        return 0;
    }
    std::string failure;
    if (!store->broken.empty()) {
        KavriStoreError(error, store->broken);
        return -1;
    }
    if (!store->log->Sync(failure)) {
        store->broken = failure;
        KavriStoreError(error, failure);
        return -1;
    }
    return 0;
}

int KavriStoreCheckpoint(KavriStore *store, char **error) {
    KavriAssert(store != nullptr);
    return KavriStoreCheckpointAs(store, false, error);
}

int KavriStoreChanged(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return store->changed ? 1 : 0;
}

long long KavriStoreJournalBytes(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return store->log != nullptr ? store->log->Bytes() : 0;
}

int KavriStoreConversations(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return static_cast<int>(store->conversations.size());
}

int KavriStoreClose(KavriStore *store, char **error) {
    return KavriStoreCloseAs(store, false, error);
}

bool KavriStoreSaveReported(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return store->saveReported;
}

void KavriStoreCloseAtExit(KavriStore *store) {
    KavriStoreCloseAs(store, true, nullptr);
}
