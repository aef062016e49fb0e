/*
 * kavriMemEdit.cpp: the kavri-mem commands that change a memory: forget, compact, merge and
 * learn. Each holds the memory's lock from before loading to after the save, works on the memory
 * loaded whole, and with --dry-run says what it would change and writes nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kavriMem.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* The lock and the memory of one command, released in that order's reverse. */
class KavriMemSession {
  public:
    explicit KavriMemSession(const std::string &path) : path_(path) {
        lock_ = KavriMemLock(path);
        if (lock_ != nullptr) {
            kavri_ = KavriMemOpen(path);
        }
    }
    ~KavriMemSession() {
        KavriRelease(kavri_);
        KavriLockRelease(lock_);
    }
    KavriMemSession(const KavriMemSession &) = delete;
    KavriMemSession &operator=(const KavriMemSession &) = delete;

    Kavri *kavri() const { return kavri_; }
    /* Saves unless `dryRun`; the exit status. */
    int Finish(bool dryRun) const {
        return dryRun || KavriMemSave(kavri_, path_) ? KavriMemOk : KavriMemFailed;
    }

  private:
    std::string path_;
    KavriLock *lock_ = nullptr;
    Kavri *kavri_ = nullptr;
};

std::string KavriMemQuoted(const char *text) {
    return std::string("\"") + text + "\"";
}

/* Adds `count` to `sentence`'s count (saturating), adding the sentence when it has none. */
void KavriMemAddCount(Kavri *kavri, const char *sentence, int count) {
    // Through the learning index, as learning counts: a search of the table would sort it again
    // after every new sentence (a merge of 8 pieces of 125,000 lines took 37 s that way).
    if (char **slot = KavriOccurrenceSlot(kavri, sentence)) {
        const long long sum = static_cast<long long>(KavriSlotToCount(*slot)) + count;
        *slot = KavriCountToSlot(KavriClampCount(sum));
    } else {
        KavriOccurrenceAdd(kavri, KavriCopy(sentence), count);
    }
}

bool KavriMemSameFile(const std::string &a, const std::string &b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

/* ==== forget ================================================================================ */

int KavriMemForget(const KavriMemOptions &options) {
    KavriMemSession session(options.memory);
    Kavri *kavri = session.kavri();
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    const char *text = options.operands[0];
    const std::string sentence = KavriMemStored(kavri, options, text);
    const char *verb = options.dryRun ? "would forget" : "forgot";
    if (options.reply != nullptr) {
        // As @forget after that answer: the reply stays in the sentence's list with count 0, so
        // that neither its own copies nor those similar sentences lend it are drawn.
        const std::string reply = KavriMemStored(kavri, options, options.reply);
        XmlNode *own = KavriStoredReplies(kavri, sentence.c_str());
        XmlNode *held = own != nullptr ? KavriRepliesGetReply(own, reply.c_str()) : nullptr;
        const bool lent = KavriReplyLent(kavri, sentence.c_str(), reply.c_str());
        const bool forgottenBefore = held != nullptr && KavriReplyForgotten(held);
        const std::string what =
            "the reply " + KavriMemQuoted(options.reply) + " of " + KavriMemQuoted(text);
        if (held == nullptr && !lent) {
            return KavriMemFail("nothing matched: " + KavriMemQuoted(text) + " has no reply " +
                                KavriMemQuoted(options.reply) + " in " + options.memory);
        }
        char *slot = nullptr;
        if (held == nullptr && !KavriTableFind(kavri->tabSentenceOcc, sentence.c_str(), &slot)) {
            // The list of a sentence without a count is not saved: the 0 would be lost.
            return KavriMemFail("nothing matched: " + KavriMemQuoted(text) + " is not in " +
                                options.memory + ", so what similar sentences lend it stays");
        }
        if (forgottenBefore) {
            printf("%s is forgotten already\n", what.c_str());
            return KavriMemOk; // the file is left as it is
        }
        const int copies = KavriForgetReply(kavri, sentence.c_str(), reply.c_str());
        if (copies > 0 || !lent) {
            printf("%s %s (%d %s)\n", verb, what.c_str(), copies, copies == 1 ? "copy" : "copies");
        } else {
            printf("%s %s, lent to it by a similar sentence\n", verb, what.c_str());
        }
        return session.Finish(options.dryRun);
    }
    const KavriForgotten forgotten = KavriForgetSentence(kavri, sentence.c_str());
    if (!forgotten.known && forgotten.asReply == 0) {
        return KavriMemFail("nothing matched: " + KavriMemQuoted(text) + " is not in " +
                            options.memory);
    }
    printf("%s %s: count %d, %d replies of its own, and %d replies of that text in %d lists\n",
           verb, KavriMemQuoted(text).c_str(), forgotten.count, forgotten.ownReplies,
           forgotten.asReply, forgotten.lists);
    return session.Finish(options.dryRun);
}

/* ==== compact =============================================================================== */

int KavriMemCompact(const KavriMemOptions &options) {
    KavriMemSession session(options.memory);
    Kavri *kavri = session.kavri();
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    long long merged = 0;
    int lists = 0;
    StrSearchTable *table = kavri->tabSentenceReplies;
    for (int index = 0; index < table->numberOfElements; ++index) {
        auto *list = reinterpret_cast<XmlNode *>(table->table[index].value);
        if (list == nullptr) {
            continue;
        }
        if (const int copies = KavriReplyMerger(list).Compact(); copies > 0) {
            KavriStoredRepliesChanged(kavri, table->table[index].key);
            merged += copies;
            ++lists;
        }
    }
    if (merged == 0) {
        printf("nothing to merge: no reply list of %s holds a reply twice\n",
               options.memory.c_str());
        return KavriMemOk; // the file is left as it is
    }
    printf("%s %lld %s in %d reply %s\n", options.dryRun ? "would merge" : "merged", merged,
           merged == 1 ? "copy" : "copies", lists, lists == 1 ? "list" : "lists");
    return session.Finish(options.dryRun);
}

/* ==== merge ================================================================================= */

int KavriMemMerge(const KavriMemOptions &options) {
    const std::string output = options.output;
    bool outputIsInput = false;
    for (const char *input : options.operands) {
        outputIsInput = outputIsInput || KavriMemSameFile(input, output);
    }
    if (KavriMemExists(output) && !outputIsInput && !options.force) {
        return KavriMemFail(output + " exists; --force replaces it");
    }
    KavriLock *lock = KavriMemLock(output);
    if (lock == nullptr) {
        return KavriMemFailed;
    }
    Kavri *result = KavriMemOpen(options.operands[0]);
    for (size_t i = 1; result != nullptr && i < options.operands.size(); ++i) {
        Kavri *other = KavriMemOpen(options.operands[i]);
        if (other == nullptr) {
            KavriRelease(result);
            result = nullptr;
            break;
        }
        StrSearchTable *occurrences = other->tabSentenceOcc;
        StrSearchIteratorReset(occurrences);
        while (const char *key = StrSearchNext(occurrences)) {
            KavriMemAddCount(result, key,
                             KavriSlotToCount(occurrences->table[occurrences->currentPos].value));
            XmlNode *list = KavriStoredReplies(other, key);
            if (list == nullptr) {
                continue;
            }
            KavriReplyMerger merger(KavriStoredRepliesMake(result, key));
            for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
                merger.Add(XmlClone(reply));
            }
            KavriStoredRepliesChanged(result, key);
        }
        KavriRelease(other);
    }
    int status = KavriMemFailed;
    if (result != nullptr) {
        printf("%s %s: %d sentences from %zu memories\n", options.dryRun ? "would write" : "wrote",
               output.c_str(), KavriGetNumberOfSentences(result), options.operands.size());
        status = options.dryRun || KavriMemSave(result, output) ? KavriMemOk : KavriMemFailed;
        KavriRelease(result);
    }
    KavriLockRelease(lock);
    return status;
}

/* ==== learn ================================================================================= */

namespace {

/* The lines of several files read as one text: a last line without its line end goes on into the
 * next file, as in the files' concatenation. */
class KavriMemLines {
  public:
    explicit KavriMemLines(const std::vector<const char *> &paths) : paths_(paths) {}
    ~KavriMemLines() {
        Close();
        free(buffer_);
    }
    KavriMemLines(const KavriMemLines &) = delete;
    KavriMemLines &operator=(const KavriMemLines &) = delete;

    /* Opens every file first, so that a missing one is reported before anything is learned. */
    bool CheckAll() {
        for (const char *path : paths_) {
            if (strcmp(path, "-") == 0) {
                totalBytes_ = -1;
                continue;
            }
            struct stat info;
            FILE *file = fopen(path, "r");
            if (file == nullptr) {
                KavriMemFail(std::string(path) + ": " + strerror(errno));
                return false;
            }
            if (totalBytes_ >= 0 && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
                totalBytes_ += info.st_size;
            } else {
                totalBytes_ = -1;
            }
            fclose(file);
        }
        return true;
    }
    /* The next line, without its line end, in `line`; false at the end of the last file. */
    bool Next(std::string &line) {
        line.clear();
        bool any = false;
        while (true) {
            if (file_ == nullptr && !OpenNext()) {
                return any;
            }
            const ssize_t got = getline(&buffer_, &capacity_, file_);
            if (got <= 0) {
                if (ferror(file_)) {
                    failed_ = true;
                    KavriMemFail(std::string(paths_[next_ - 1]) + ": " + strerror(errno));
                    Close();
                    return false;
                }
                Close();
                continue;
            }
            bytes_ += got;
            any = true;
            if (buffer_[got - 1] == '\n') {
                line.append(buffer_, static_cast<size_t>(got - 1));
                return true;
            }
            line.append(buffer_, static_cast<size_t>(got));
        }
    }
    bool failed() const { return failed_; }
    long long bytes() const { return bytes_; }
    long long totalBytes() const { return totalBytes_; }

  private:
    bool OpenNext() {
        if (failed_ || next_ >= paths_.size()) {
            return false;
        }
        const char *path = paths_[next_++];
        file_ = strcmp(path, "-") == 0 ? stdin : fopen(path, "r");
        if (file_ == nullptr) {
            failed_ = true;
            KavriMemFail(std::string(path) + ": " + strerror(errno));
            return false;
        }
        return true;
    }
    void Close() {
        if (file_ != nullptr && file_ != stdin) {
            fclose(file_);
        }
        file_ = nullptr;
    }

    const std::vector<const char *> &paths_;
    size_t next_ = 0;
    FILE *file_ = nullptr;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    long long bytes_ = 0;
    long long totalBytes_ = 0; /* -1: not known (standard input, a pipe) */
    bool failed_ = false;
};

/* The progress bar of a long learn, on standard error while it is a terminal. */
class KavriMemProgress {
  public:
    explicit KavriMemProgress(const KavriMemLines &lines)
        : lines_(lines), shown_(isatty(STDERR_FILENO) != 0), start_(Clock::now()), last_(start_) {}
    /* After each line: redrawn at most ten times a second. */
    void Line(long long count) {
        if (!shown_) {
            return;
        }
        const auto now = Clock::now();
        if (now - last_ >= std::chrono::milliseconds(100)) {
            last_ = now;
            Draw(count, now);
        }
    }
    void Done(long long count) {
        if (shown_) {
            Draw(count, Clock::now());
            fputc('\n', stderr);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    static std::string Duration(double seconds) {
        const long long whole = static_cast<long long>(seconds);
        char text[32];
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                 whole % 60);
        return text;
    }
    void Draw(long long count, Clock::time_point now) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double rate = elapsed > 0 ? static_cast<double>(count) / elapsed : 0;
        std::string bar, left = "?";
        if (lines_.totalBytes() > 0) {
            const double done =
                static_cast<double>(lines_.bytes()) / static_cast<double>(lines_.totalBytes());
            const int filled = static_cast<int>(done * 20);
            bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                  std::string(static_cast<size_t>(20 - filled), '.') + "] ";
            if (done > 0) {
                left = Duration(elapsed * (1 - done) / done);
            }
        }
        fprintf(stderr, "\r%s%lld lines, %.0f lines/s, %s elapsed, %s left ", bar.c_str(), count,
                rate, Duration(elapsed).c_str(), left.c_str());
    }

    const KavriMemLines &lines_;
    bool shown_;
    Clock::time_point start_;
    Clock::time_point last_;
};

} // namespace

int KavriMemLearn(const KavriMemOptions &options) {
    KavriMemLines lines(options.operands);
    if (!lines.CheckAll()) {
        return KavriMemFailed;
    }
    KavriMemSession session(options.memory);
    Kavri *kavri = session.kavri();
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    const int before = KavriGetNumberOfSentences(kavri);
    std::string after;
    if (options.after != nullptr) {
        // The first line is learned as the follow-up of TEXT, which is not counted again.
        after = KavriMemStored(kavri, options, options.after);
        KavriSetLastSentence(kavri, KavriCopy(after.c_str()));
    }
    KavriMemProgress progress(lines);
    long long learned = 0;
    std::string line;
    while (lines.Next(line)) {
        char *entry = CleanEntry(line.c_str());
        // Lines starting with "@" are kavri's commands, never learned; "@quit" ends the lesson.
        const bool command = entry[0] == '@';
        const bool quit = strcmp(entry, "@quit") == 0;
        if (!command) {
            KavriAddEntry(kavri, entry, options.person.c_str(), nullptr);
            ++learned;
        }
        free(entry);
        progress.Line(learned);
        if (quit) {
            break;
        }
    }
    progress.Done(learned);
    if (lines.failed()) {
        return KavriMemFailed;
    }
    char *slot = nullptr;
    if (options.after != nullptr && KavriStoredReplies(kavri, after.c_str()) != nullptr &&
        !KavriTableFind(kavri->tabSentenceOcc, after.c_str(), &slot)) {
        KavriMemAddCount(kavri, after.c_str(), 0); // kept, with its one reply, for the merge
    }
    printf("%s %lld lines: %d sentences (%d new)\n", options.dryRun ? "would learn" : "learned",
           learned, KavriGetNumberOfSentences(kavri), KavriGetNumberOfSentences(kavri) - before);
    return session.Finish(options.dryRun);
}
