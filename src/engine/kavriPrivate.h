/*
 * kavriPrivate.h: what the units of the conversation engine share and nobody else sees.
 *
 * The engine is one public header (kavri.h) over one unit per job: kavriHelpers.cpp (copies,
 * counts and reply accessors), kavriReplyIndex.cpp (the stored reply lists and their index),
 * kavriLearnedLists.cpp (the compact lists of learning), kavriLoad.cpp (the record and the memory
 * file's reading), kavriLearn.cpp (the stored form and learning), kavriReply.cpp (the reply draw),
 * kavriSave.cpp (the memory file's writing), kavriTokens.cpp (the tokeniser), kavriForget.cpp
 * (forgetting), kavriLock.cpp (the lock), kavriScan.cpp (the similarity scan over threads),
 * kavriLoadCheck.cpp (the memory file's check) and kavriLesson.cpp (the reading of a lesson, line
 * by line). The programs that use the engine live beside it: src/console, src/mem, src/serve.
 *
 * Reply lists are document trees (those learning begins stay compact until an operation that
 * reads them makes them trees: KavriBuildReplyLists), walked with each node's own child cursor;
 * every walk resets the cursor of the node it walks and never nests a second walk over the same
 * node. Reply lists may come from a hand-edited memory file, so every operation on them looks up
 * the "value" and "cooc" children it needs and skips a child that lacks them.
 */
#ifndef KAVRI_KAVRI_PRIVATE_H
#define KAVRI_KAVRI_PRIVATE_H

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavri.h"

/* ==== Checks and constants ================================================================== */

/* A null record or list where one is required is a programming error: it stops the program,
 * in every build, before anything is dereferenced. */
#define KavriAssert(condition)                                                                     \
    ((condition) ? static_cast<void>(0) : KavriAssertFailed(#condition, __FILE__, __LINE__))

[[noreturn]] void KavriAssertFailed(const char *condition, const char *file, int line);

constexpr const char *KavriDefaultFile = "kavri.xml";
constexpr const char *KavriDefaultName = "KAVRI";
constexpr const char *KavriNoReply = "I have no reply to that. Please teach me.";
/* Paired double quotes become guillemets, stored in UTF-8. Memories written before hold them as
 * the single bytes 171 and 187, which still load and keep their bytes. */
constexpr const char *KavriOpeningQuote = "\xC2\xAB";
constexpr const char *KavriClosingQuote = "\xC2\xBB";
constexpr char KavriOpeningQuoteByte = static_cast<char>(171);
constexpr char KavriClosingQuoteByte = static_cast<char>(187);

/* ==== Traces (kavriHelpers.cpp) ============================================================= */

/* Writes a trace (printf format) on standard error, unless traces are off (KavriSetTraces). */
void KavriTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Standard error while traces are on, else null: for traces written by the library's writers. */
FILE *KavriTraceStream();
/* True when the descriptor is open on the null device, where what is written is read by nobody:
 * traces on standard error would only cost their writes (a system call per trace: a tenth of
 * learning a large corpus), and so would a flush of each prompt on standard output. */
bool KavriDiscarded(int descriptor);
/* The name that begins the one-line reports: "kavri", or what KavriSetProgramName set. */
const char *KavriProgramName();

/* ==== Entries (kavriLearn.cpp) ============================================================== */

/* CleanEntry of the `length` bytes at `entry` (a NUL among them included): a NUL byte is one more
 * byte that XML cannot hold, dropped with the others, and what follows it is kept. Heap result,
 * the caller frees it. */
char *KavriCleanEntrySized(const char *entry, size_t length);

/* ==== Copies and counts (kavriHelpers.cpp) ================================================== */

/* Reports running out of memory like the library's own failures, which ends the program. */
[[noreturn]] void KavriMemoryExhausted();
/* A heap copy of `text`; running out of memory is reported like the library's own failures. */
char *KavriCopy(const char *text);
/* The standard decimal reading (leading white space, optional sign, digits up to the first
 * other byte, 0 when there are none), clamped to the 64-bit range instead of overflowing. */
long long KavriParseLong(const char *text);
/* Counts are ints that saturate instead of overflowing. */
int KavriClampCount(long long value);
int KavriParseCount(const char *text);
/* Adds without passing LLONG_MAX; both operands are non-negative. */
long long KavriSaturatingAdd(long long total, long long weight);
/* A new leaf `tag` holding the decimal text of `number`. */
XmlNode *KavriNumberLeaf(const char *tag, long long number);

/* Occurrence counts live directly in the value slot of tabSentenceOcc. */
inline char *KavriCountToSlot(int count) {
    return reinterpret_cast<char *>(static_cast<intptr_t>(count));
}
inline int KavriSlotToCount(const char *slot) {
    return static_cast<int>(reinterpret_cast<intptr_t>(slot));
}

/* True when `key` is stored in `table`; its value is then in *value. A stored value of 0 (a
 * count of 0 from a hand-edited file) still counts as present. */
bool KavriTableFind(StrSearchTable *table, const char *key, char **value);

/* ==== UTF-8 and character references (kavriHelpers.cpp) ==================================== */

/* The length of the well-formed UTF-8 character at the start of `text` (1 for ASCII), or 0 when
 * none begins there (a stray, overlong or surrogate sequence, or an empty text). */
size_t KavriUtf8Length(std::string_view text);
/* Appends the UTF-8 bytes of `codePoint` (at most U+10FFFF) to `text`. */
void KavriAppendUtf8(std::string &text, long codePoint);
/* The character that a numeric reference's digits stand for ("233" or "xE9", without "&#" and
 * ";"), or -1 when they are not a number or name no character that XML can hold. */
long KavriReferenceCodePoint(std::string_view digits);

/* ==== Reply accessors (kavriHelpers.cpp) ==================================================== */

/* The text of the first "value" child of a reply ("" for an empty one), or null without one. */
const char *KavriReplyValue(XmlNode *reply);
/* The first "cooc" child of a reply, or null. */
XmlNode *KavriReplyCoocNode(XmlNode *reply);
/* A reply that can take part in a draw: it has a "value" text and a "cooc" count. */
bool KavriReplyUsable(XmlNode *reply);
/* The reply's "cooc" count, 0 without one. */
int KavriReplyCount(XmlNode *reply);
/* A forgotten reply: usable, of count 0 (or below, from a hand-edited file). It is never drawn;
 * it stays in its list so that the copies similar sentences lend it are not drawn either, until
 * the reply is learned for that sentence again (its count is then 1). */
bool KavriReplyForgotten(XmlNode *reply);
/* A reply the draw can give: usable, of a count above 0. */
bool KavriReplyDrawable(XmlNode *reply);
/* The running totals of the draw are 64-bit; they are written as decimal text like any count.
 * The getter gives -1 when the attribute is not set. */
long long KavriAttributeGetLong(XmlNode *node, const char *name);
XmlNode *KavriAttributeSetLong(XmlNode *node, const char *name, long long value);

/* ==== Stored and shown forms (kavriLearn.cpp) =============================================== */

/* `stored` (a sentence in stored form, or an answer of KavriGetSentence) as the person typed it:
 * its character references (the escapes that learning makes, and those a hand edit may have put
 * in) replaced by their characters in UTF-8, and the backslash that learning puts before a lone
 * double quote dropped. A reference that stands for nothing is shown as it is; the guillemets of
 * paired quotes stay. May throw std::bad_alloc. */
std::string KavriShownForm(std::string_view stored);
/* `stored` spoken by the bot to `person`: "@user@" replaced by `botName` (as the memory holds
 * it, escaped) and "@bot@" by `person` (as typed), in one pass, so that a name holding a
 * placeholder is not replaced again; null names are empty. The names go in escaped as stored
 * forms are, the double quote as "&quot;", so that KavriShownForm of the result shows them as
 * typed. May throw std::bad_alloc. */
std::string KavriWithNames(std::string_view stored, const char *botName, const char *person);

/* ==== Stored reply lists (kavriReplyIndex.cpp) ============================================== */
/*
 * Every store, lookup, append and release of a sentence's stored reply list goes through these,
 * so that the index kept beside the long lists (KavriReplyIndexes, in the record) stays true.
 * The index is keyed by the sentence's stored form and remembers the list it was built for, so a
 * list that was replaced or released behind its back is never looked up through a stale index.
 */

/* The reply list stored for `sentence`, or null. Every list is a tree from then on
 * (KavriBuildReplyLists), as after each of the functions here but KavriStoredTree,
 * KavriStoredTreeMake, KavriStoredReplyFind and KavriStoredReplyAppend. */
XmlNode *KavriStoredReplies(Kavri *kavri, const char *sentence);
/* The reply list stored for `sentence` as a tree, or null, leaving the compact lists as they
 * are: for the save, which writes a compact list itself. */
XmlNode *KavriStoredTree(Kavri *kavri, const char *sentence);
/* The reply list stored for `sentence`, made empty and stored when there is none. */
XmlNode *KavriStoredRepliesMake(Kavri *kavri, const char *sentence);
/* KavriStoredRepliesMake leaving the compact lists as they are: for learning, which extends a
 * sentence's tree when KavriLearnedLink found one. */
XmlNode *KavriStoredTreeMake(Kavri *kavri, const char *sentence);
/* Stores `replies` (taken over) for `sentence` (copied); a list stored before is released. */
void KavriStoredRepliesPut(Kavri *kavri, const char *sentence, XmlNode *replies);
/* The first reply of `sentence`'s stored list `replies` whose "value" text is `reply`, or null:
 * KavriRepliesGetReply's answer, found through the list's index once the list is long. */
XmlNode *KavriStoredReplyFind(Kavri *kavri, const char *sentence, XmlNode *replies,
                              const char *reply);
/* Appends `reply` (taken over) to `sentence`'s stored list `replies`. */
void KavriStoredReplyAppend(Kavri *kavri, const char *sentence, XmlNode *replies, XmlNode *reply);
/* Tells the index that `sentence`'s stored list was changed other than through the functions
 * above (replies removed or rewritten): its index, if any, is dropped. */
void KavriStoredRepliesChanged(Kavri *kavri, const char *sentence);
/* Releases every stored list, the reply table with its keys, and the index. */
void KavriStoredRepliesReleaseAll(Kavri *kavri);

/* ==== Learning index (kavriLearnIndex.cpp) ================================================== */
/*
 * Learning finds sentences in the two tables through a hash index beside each, so that new
 * sentences are only appended and the tables are not put in order once per new sentence. The
 * tables keep their own operations and order states; whoever walks them in key order sorts them.
 */

/* The value slot of `sentence`'s entry in tabSentenceOcc (the first of equal keys), or null when
 * it is not counted; *key (when asked for) is then the entry's key string. The slot stays valid
 * until the table next changes. */
char **KavriOccurrenceSlot(Kavri *kavri, const char *sentence, const char **key = nullptr);
/* Appends (`sentence`, taken over, `count`) to tabSentenceOcc. */
void KavriOccurrenceAdd(Kavri *kavri, char *sentence, int count);
/* True when `sentence` is a key of tabSentenceReplies; its list (possibly null) in *replies. */
bool KavriRepliesLookup(Kavri *kavri, const char *sentence, XmlNode **replies);
/* Appends (`sentence`, taken over, `replies`) to tabSentenceReplies. */
void KavriRepliesAdd(Kavri *kavri, char *sentence, XmlNode *replies);
/* Tells the index that `sentence`'s entry in tabSentenceReplies now holds `replies`. */
void KavriRepliesReplaced(Kavri *kavri, const char *sentence, XmlNode *replies);
/* Releases the indexes (not the tables): the next lookup builds them again. Whoever removes a key
 * from either table calls it. */
void KavriLearnIndexesRelease(Kavri *kavri);

/* ==== Compact reply lists (kavriLearnedLists.cpp) =========================================== */

/* One reply of a compact list: `text` is the key string of tabSentenceOcc holding its text. */
struct KavriLearnedReply {
    const char *text;
    int count;
};
/* Records `reply` (the key string of tabSentenceOcc that counts it) as a follow-up of `sentence`
 * in `sentence`'s compact list, begun when `sentence` has no stored tree: true. False, nothing
 * done, when `sentence` has a stored tree (the caller adds the reply to it). */
bool KavriLearnedLink(Kavri *kavri, const char *sentence, const char *reply);
/* `sentence`'s compact list, its replies in the order first learned, or null. Valid until the
 * next learning or KavriBuildReplyLists. */
const std::vector<KavriLearnedReply> *KavriLearnedReplies(Kavri *kavri, const char *sentence);
/* Releases the compact lists without making trees of them. */
void KavriLearnedListsRelease(Kavri *kavri);

/* ==== Similarity scan over threads (kavriScan.cpp) ========================================== */

/* The cap on the threads of one job from KAVRI_THREADS, or INT_MAX when it is not set to a
 * positive decimal number; 1 keeps every job on the calling thread. */
int KavriThreadCap();
/* The threads a job may run on: the machine's cores, at most `most`, within KavriThreadCap. */
int KavriThreadsAtMost(int most);
/* The number of threads a scan of `keys` keys runs on: 1 below the size where more do not pay,
 * while a trace switch of the similarity test is on, or when KAVRI_THREADS is 1. */
int KavriScanThreads(int keys);
/* The scan's test: whether `key` (keyLength bytes) lends its replies to `entry` (entryLength
 * bytes), that is both are within KavriScanTextBound and StringsAreSimilar > 0. */
bool KavriScanSimilar(const char *key, size_t keyLength, const char *entry, size_t entryLength);
/* With `threads` above 1: marks[i] set to whether key i of `table` (in its current order) is
 * similar to `entry` (KavriScanSimilar), by up to `threads` threads, and true; keys not reached
 * before a stop request stay unmarked. False, marks unused, when the caller is to test the keys
 * itself (one thread, or no memory for the marks). */
bool KavriScanMarks(const StrSearchTable *table, const char *entry, int threads,
                    std::vector<unsigned char> &marks);
/* ==== Merging replies (kavriReply.cpp) ====================================================== */
/*
 * One reply list never needs two replies with the same text: the draw gives a text the sum of its
 * copies' weights, so one reply holding the summed count is drawn with the same chance. Answers
 * (KavriRepliesAddSimilar), kavri-mem's compact and its merge all add replies through Add.
 * Only usable replies (a "value" and a "cooc") merge or are merged into; others stay as they are.
 * A forgotten reply (KavriReplyForgotten) stays forgotten: copies merged into it leave its count
 * at 0. The merger views the "value" texts of the list, so the list may be changed only through
 * it while it lives.
 */
class KavriReplyMerger {
  public:
    /* Where the replies given to Add come from. */
    enum Source {
        /* The list's own sentence (kavri-mem's compact and merge): a text forgotten on either
         * side is forgotten in the list. */
        Learned,
        /* Similar sentences lending their replies to an answer: a text forgotten by the lending
         * sentence lends nothing (it is forgotten for that sentence only). */
        Lent,
    };
    explicit KavriReplyMerger(XmlNode *list, Source source = Learned)
        : list_(list), source_(source) {}
    /* Adds `reply` (taken over) to the list: when the list holds a usable reply of that text, the
     * count is added to the first one (saturating; a forgotten one stays at 0) and `reply` with
     * its "ur" is released; a forgotten reply that is Lent is released; otherwise `reply` is
     * appended. True when it was released. */
    bool Add(XmlNode *reply);
    /* Merges the list's own later copies of each text into the first (a text of which one copy
     * is forgotten is forgotten); the number merged. */
    int Compact();

  private:
    /* Adds `reply`'s count to the first reply of its text when there is one (true); otherwise
     * remembers `reply` as the first of its text. */
    bool MergeIntoFirst(XmlNode *reply);

    XmlNode *list_;
    Source source_;
    bool indexed_ = false;  /* the list's replies are in firstByValue_ */
    bool degraded_ = false; /* no memory for the map: replies are appended, not merged */
    std::unordered_map<std::string_view, XmlNode *> firstByValue_;
};

/* ==== Forgetting (kavriForget.cpp) ========================================================== */

/* Forgets the reply `reply` (stored form) for `sentence`: its stored list (made when it has none)
 * keeps one reply of that text, of count 0 and without "ur", in the place of the first copy (at
 * the end without one), and no other copy. The number of copies that could be drawn before. */
int KavriForgetReply(Kavri *kavri, const char *sentence, const char *reply);
/* True when a sentence similar to `sentence` lends it a copy of `reply` (stored form) that can be
 * drawn, whatever `sentence`'s own list holds. Scans the memory as an answer does. */
bool KavriReplyLent(Kavri *kavri, const char *sentence, const char *reply);

/* What KavriForgetSentence removed. */
struct KavriForgotten {
    bool known = false; /* the sentence had a count or a reply list */
    int count = 0;      /* its count */
    int ownReplies = 0; /* the replies of its own list */
    int asReply = 0;    /* the replies of its text removed from other lists */
    int lists = 0;      /* the lists they were in */
};
/* Removes `sentence` (stored form) from the memory: its count, its reply list and every reply of
 * its text from every list. Walks the whole memory. */
KavriForgotten KavriForgetSentence(Kavri *kavri, const char *sentence);

/* `@forget`: forgets the answer `reply` for `sentence` (KavriForgetReply), whether it was drawn
 * from `sentence`'s own list or lent by a similar sentence, and makes `sentence` the last
 * sentence again. False (nothing changed) when either is null. */
bool KavriForgetLastReply(Kavri *kavri, const char *sentence, const char *reply);

/* The dialogue's last answer, which `@forget` takes back: the entry's stored form, the answer's
 * stored form and the answer as KavriGetSentence gave it. */
class KavriLastAnswer {
  public:
    KavriLastAnswer() = default;
    KavriLastAnswer(const KavriLastAnswer &) = delete;
    KavriLastAnswer &operator=(const KavriLastAnswer &) = delete;
    ~KavriLastAnswer() { Clear(); }
    /* Nothing to take back any more. */
    void Clear();
    /* After KavriGetSentence(kavri, entry, utterer) answered `shown`: remembers the answer, or
     * clears when the bot had none. */
    void Remember(Kavri *kavri, const char *entry, const char *utterer, const char *shown);
    /* Takes the answer back (KavriForgetLastReply); the answer as KavriGetSentence gave it
     * (heap, the caller frees it; KavriShownForm shows it), or null when there was nothing to
     * forget. Clears either way. */
    char *Forget(Kavri *kavri);
    /* What is remembered (null when nothing is), for the journal's copy of a conversation. */
    const char *Sentence() const { return sentence_; }
    const char *Reply() const { return reply_; }
    const char *Shown() const { return shown_; }
    /* Remembers what Sentence, Reply and Shown gave (copied; all null clears). */
    void Restore(const char *sentence, const char *reply, const char *shown);

  private:
    char *sentence_ = nullptr;
    char *reply_ = nullptr;
    char *shown_ = nullptr;
};

/* ==== One conversation (kavriConversation.cpp) ============================================== */

struct KavriConversationStruct {
    char *person = nullptr;       /* the utterer of its lines */
    char *lastSentence = nullptr; /* stored form, or null before the first line */
    KavriLastAnswer lastAnswer;   /* what @forget takes back */
    bool taught = false;          /* the bot had no reply to the last line */
};

/* ==== Store (kavriStore.cpp) ================================================================ */

/* KavriStoreClose for a program that ends right after and made its last checkpoint itself: no
 * checkpoint (the journal stays when that one failed), the memory left to the system as
 * KavriKillAtExit leaves it. */
void KavriStoreCloseAtExit(KavriStore *store);
/* True when the last checkpoint failed in the save of the memory, which reported the reason on
 * standard error itself ("kavri: kavri.xml: No space left on device"). */
bool KavriStoreSaveReported(const KavriStore *store);

/* ==== Lessons (kavriLesson.cpp) ============================================================= */
/*
 * A lesson is a conversation read a line at a time, as kavri reads its standard input: a line
 * that begins with "@" is a command, any other a sentence. While a file is set (kavri -f, @file)
 * the lesson is silent: each sentence is learned as the follow-up of the one before. @person
 * changes who speaks and ends the silence: each sentence is then also answered, and the next one
 * follows the answer, until the next @file. kavri and kavri-mem read lessons through this one
 * reader, so that the same lesson gives both the same memory.
 */
struct KavriLesson {
    char *person = nullptr; /* heap: who says the sentences; the holder frees it */
    char *file = nullptr; /* heap, or null: while set, the lesson is silent; the holder frees it */
    KavriLastAnswer lastAnswer; /* the last answer, which @forget takes back */
};

/* What one line did. */
enum class KavriLessonStep {
    Learned,  /* a sentence, learned in silence */
    Answered, /* a sentence, learned and answered */
    Person,   /* "@person name": the name changed and the silence ended */
    File,     /* "@file path": the lesson is silent from now on */
    Forgot,   /* "@forget": the last answer taken back, if there was one */
    Quit,     /* "@quit": the lesson ends */
    Command, /* any other "@" line: left to the program (@write, @stat, @help), the memory untouched
              */
};

/* Reads one line of the lesson (without its line end, CleanEntry applied). With `shown` not
 * null, *shown gets a heap string the caller frees, or null: the answer (Answered, before
 * KavriShownForm) or the answer taken back (Forgot, null when there was none). */
KavriLessonStep KavriLessonLine(Kavri *kavri, KavriLesson &lesson, const char *entry, char **shown);

/* ==== Memory file (kavriSave.cpp) =========================================================== */

/* KavriSave, abandoned when `stop` (null: never) is non-zero once the text is written: the old
 * file is then kept, the temporary file removed and nothing reported. SIGINT, SIGTERM and SIGHUP
 * are held during the last look at `stop` and the commit. 0 when saved, 1 when abandoned, -1
 * after a failure reported as KavriSave reports it. */
int KavriSaveUnless(Kavri *kavri, const char *configFileName, const volatile sig_atomic_t *stop);

/* ==== Record (kavriLoad.cpp) ================================================================ */

/* Releases what the record owns and the record, without traces; null is a no-op. */
void KavriRelease(Kavri *kavri);
/* KavriKill for a record the process keeps until it ends, right after: the traces are the same,
 * but the memory is left to the system whole (kept reachable, for leak checkers), which spares
 * the walk over every node record and string (a tenth of the work of loading and saving a large
 * memory, measured). Builds with the address sanitizer release it as KavriKill does. */
void KavriKillAtExit(Kavri *toKill);

/* ==== The memory file's check (kavriLoadCheck.cpp) ========================================== */

/* What a check tells a loader that reads the same text on another thread while the check goes
 * on: how far the text is known to be the start of a memory that loads. */
struct KavriCheckProgress {
    /* The text before it has passed, up to the end of a child of "mem"; it only grows, and is
     * SIZE_MAX once the check has ended (Finish). Wait on it with wait(). */
    std::atomic<size_t> checked{0};
    /* Set before `checked` is SIZE_MAX: 1 when the whole text passed, -1 when it did not. */
    std::atomic<int> outcome{0};
    /* Where the root element begins; set before `checked` first grows. */
    size_t rootBegin = 0;

    /* Ends the check: `outcome` from `passed`, then `checked` to SIZE_MAX, waking the loader. */
    void Finish(bool passed) {
        outcome.store(passed ? 1 : -1, std::memory_order_release);
        checked.store(SIZE_MAX, std::memory_order_release);
        checked.notify_all();
    }
};

/* Checks that `text`, a memory file's bytes followed by a NUL, loads whole. Empty when it does:
 * [*rootBegin, *rootEnd) is then its root element. Otherwise "line:column: reason" for the first
 * fault (lines and columns from 1, a column counted in bytes). With `progress`, the check also
 * says how far it has gone (but does not Finish it). With `warnings`, a text that loads also gets
 * one "line:column: reason" there for each sentence without a count, in the text's order.
 * Touches no state but its own, `progress` and `warnings`, so it may run on a thread of its own.
 * May throw std::bad_alloc. */
std::string KavriMemoryCheck(std::string_view text, size_t *rootBegin, size_t *rootEnd,
                             KavriCheckProgress *progress = nullptr,
                             std::vector<std::string> *warnings = nullptr);

#endif
