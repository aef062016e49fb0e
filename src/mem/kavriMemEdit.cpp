/*
 * kavriMemEdit.cpp: the kavri-mem commands that change a memory: forget, compact, merge and
 * learn. Each holds the memory's lock from before loading to after the save, works on the memory
 * loaded whole, and with --dry-run says what it would change and writes nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kavriMem.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* Saves `kavri` to `path` unless `dryRun`, then writes `summary` (a line) on standard output,
 * only after a save that succeeded. The exit status. */
int KavriMemSaveThenSay(Kavri *kavri, const std::string &path, bool dryRun,
                        const std::string &summary) {
    if (!dryRun && !KavriMemSave(kavri, path)) {
        return KavriMemFailed;
    }
    fputs(summary.c_str(), stdout);
    return KavriMemOk;
}

/* A line of printf text. */
__attribute__((format(printf, 1, 2))) std::string KavriMemFormat(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char *text = nullptr;
    const int length = vasprintf(&text, format, arguments);
    va_end(arguments);
    std::string result = length >= 0 ? std::string(text, static_cast<size_t>(length)) : "";
    free(text);
    return result;
}

/* The lock and the memory of one command, released in that order's reverse. `existing`: a
 * missing memory is refused rather than taken as an empty one; `dryRun`: see KavriMemLock. */
class KavriMemSession {
  public:
    KavriMemSession(const std::string &path, bool existing, bool dryRun) : path_(path) {
        lock_ = KavriMemLock(path, dryRun);
        if (lock_ != nullptr) {
            kavri_ = existing ? KavriMemOpenExisting(path) : KavriMemOpen(path);
        }
    }
    ~KavriMemSession() {
        KavriRelease(kavri_);
        KavriLockRelease(lock_);
    }
    KavriMemSession(const KavriMemSession &) = delete;
    KavriMemSession &operator=(const KavriMemSession &) = delete;

    Kavri *kavri() const { return kavri_; }
    /* Saves unless `dryRun`, then writes `summary` on standard output: only once the save has
     * succeeded. The exit status. */
    int Finish(bool dryRun, const std::string &summary) const {
        return KavriMemSaveThenSay(kavri_, path_, dryRun, summary);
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
    KavriMemSession session(options.memory, true, options.dryRun);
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
        const std::string summary =
            copies > 0 || !lent
                ? KavriMemFormat("%s %s (%d %s)\n", verb, what.c_str(), copies,
                                 copies == 1 ? "copy" : "copies")
                : KavriMemFormat("%s %s, lent to it by a similar sentence\n", verb, what.c_str());
        return session.Finish(options.dryRun, summary);
    }
    const KavriForgotten forgotten = KavriForgetSentence(kavri, sentence.c_str());
    if (!forgotten.known && forgotten.asReply == 0) {
        return KavriMemFail("nothing matched: " + KavriMemQuoted(text) + " is not in " +
                            options.memory);
    }
    return session.Finish(
        options.dryRun,
        KavriMemFormat("%s %s: count %d, %d replies of its own, and %d replies of that text in %d "
                       "lists\n",
                       verb, KavriMemQuoted(text).c_str(), forgotten.count, forgotten.ownReplies,
                       forgotten.asReply, forgotten.lists));
}

/* ==== compact =============================================================================== */

int KavriMemCompact(const KavriMemOptions &options) {
    KavriMemSession session(options.memory, true, options.dryRun);
    Kavri *kavri = session.kavri();
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    long long merged = 0;
    int lists = 0;
    KavriBuildReplyLists(kavri);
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
    return session.Finish(options.dryRun, KavriMemFormat("%s %lld %s in %d reply %s\n",
                                                         options.dryRun ? "would merge" : "merged",
                                                         merged, merged == 1 ? "copy" : "copies",
                                                         lists, lists == 1 ? "list" : "lists"));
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
    KavriLock *lock = KavriMemLock(output, options.dryRun);
    if (lock == nullptr) {
        return KavriMemFailed;
    }
    // Every input must exist: a misspelt one would otherwise be merged as an empty memory.
    Kavri *result = KavriMemOpenExisting(options.operands[0]);
    for (size_t i = 1; result != nullptr && i < options.operands.size() && !KavriMemStopped();
         ++i) {
        Kavri *other = KavriMemOpenExisting(options.operands[i]);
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
        status = KavriMemSaveThenSay(
            result, output, options.dryRun,
            KavriMemFormat("%s %s: %d sentences from %zu memories\n",
                           options.dryRun ? "would write" : "wrote", output.c_str(),
                           KavriGetNumberOfSentences(result), options.operands.size()));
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
            errno = 0;
            const ssize_t got = getline(&buffer_, &capacity_, file_);
            if (got <= 0) {
                // A line too long for the memory the process may have (ENOMEM) is an error, not
                // the end of the file; a stop signal that interrupted the read ends the lesson.
                if (KavriMemStopped()) {
                    Close();
                    return false;
                }
                if (ferror(file_) || (errno != 0 && !feof(file_))) {
                    return Failed(errno != 0 ? errno : EIO);
                }
                Close();
                continue;
            }
            bytes_ += got;
            any = true;
            const bool ended = buffer_[got - 1] == '\n';
            try {
                line.append(buffer_, static_cast<size_t>(ended ? got - 1 : got));
            } catch (const std::bad_alloc &) {
                return Failed(ENOMEM);
            }
            if (ended) {
                ++lineNumber_;
                return true;
            }
        }
    }
    bool failed() const { return failed_; }
    long long bytes() const { return bytes_; }
    long long totalBytes() const { return totalBytes_; }

  private:
    /* Reports the failed read of the current file ("kavri-mem: notes.txt:3: <reason>", the line
     * that could not be read) and ends the reading; false. */
    bool Failed(int error) {
        failed_ = true;
        const char *path = paths_[next_ - 1];
        KavriMemFail((strcmp(path, "-") == 0 ? std::string("standard input") : std::string(path)) +
                     ":" + std::to_string(lineNumber_ + 1) + ": " + strerror(error));
        Close();
        return false;
    }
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
    long long lineNumber_ = 0; /* the complete lines read, over all the files */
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
    KavriMemSession session(options.memory, false, options.dryRun);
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
    // The lesson as kavri -f reads it: silent from the start, the file being the first one.
    KavriLesson lesson;
    lesson.person = KavriCopy(options.person.c_str());
    lesson.file = KavriCopy(options.operands[0]);
    KavriMemProgress progress(lines);
    long long learned = 0;
    std::string line;
    while (!KavriMemStopped() && lines.Next(line)) {
        char *entry = KavriCleanEntrySized(line.data(), line.size());
        const KavriLessonStep step = KavriLessonLine(kavri, lesson, entry, nullptr);
        free(entry);
        learned += step == KavriLessonStep::Learned || step == KavriLessonStep::Answered ? 1 : 0;
        progress.Line(learned);
        if (step == KavriLessonStep::Quit) {
            break;
        }
    }
    free(lesson.person);
    free(lesson.file);
    progress.Done(learned);
    if (lines.failed()) {
        return KavriMemFailed;
    }
    char *slot = nullptr;
    if (options.after != nullptr && KavriStoredReplies(kavri, after.c_str()) != nullptr &&
        !KavriTableFind(kavri->tabSentenceOcc, after.c_str(), &slot)) {
        KavriMemAddCount(kavri, after.c_str(), 0); // kept, with its one reply, for the merge
    }
    const int sentences = KavriGetNumberOfSentences(kavri);
    return session.Finish(options.dryRun, KavriMemFormat("%s %lld lines: %d sentences (%d new)\n",
                                                         options.dryRun ? "would learn" : "learned",
                                                         learned, sentences, sentences - before));
}
