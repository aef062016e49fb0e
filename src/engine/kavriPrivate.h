/*
 * kavriPrivate.h: what the units of the conversation engine share and nobody else sees.
 *
 * The engine is one public header (kavri.h) over one unit per job: kavriHelpers.cpp (copies,
 * counts and reply accessors), kavriReplyIndex.cpp (the stored reply lists and their index),
 * kavriLoad.cpp (the record and the memory file's reading), kavriLearn.cpp (the stored form and
 * learning), kavriReply.cpp (the reply draw), kavriSave.cpp (the memory file's writing),
 * kavriTokens.cpp (the tokeniser), kavriForget.cpp (forgetting), kavriLock.cpp (the lock),
 * kavriScan.cpp (the similarity scan over threads) and kavriLoadCheck.cpp (the memory file's
 * check). The programs that use the engine live beside it: src/console, src/mem, src/serve.
 *
 * Reply lists are document trees, walked with each node's own child cursor; every walk resets
 * the cursor of the node it walks and never nests a second walk over the same node. Reply lists
 * may come from a hand-edited memory file, so every operation on them looks up the "value" and
 * "cooc" children it needs and skips a child that lacks them.
 */
#ifndef KAVRI_KAVRI_PRIVATE_H
#define KAVRI_KAVRI_PRIVATE_H

#include <atomic>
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
/* True when standard error is the null device, where traces would only cost their writes (a
 * system call per trace: a tenth of learning a large corpus). */
bool KavriStderrDiscarded();
/* The name that begins the one-line reports: "kavri", or what KavriSetProgramName set. */
const char *KavriProgramName();

/* ==== Copies and counts (kavriHelpers.cpp) ================================================== */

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
/* The running totals of the draw are 64-bit; they are written as decimal text like any count.
 * The getter gives -1 when the attribute is not set. */
long long KavriAttributeGetLong(XmlNode *node, const char *name);
XmlNode *KavriAttributeSetLong(XmlNode *node, const char *name, long long value);

/* ==== Stored reply lists (kavriReplyIndex.cpp) ============================================== */
/*
 * Every store, lookup, append and release of a sentence's stored reply list goes through these,
 * so that the index kept beside the long lists (KavriReplyIndexes, in the record) stays true.
 * The index is keyed by the sentence's stored form and remembers the list it was built for, so a
 * list that was replaced or released behind its back is never looked up through a stale index.
 */

/* The reply list stored for `sentence`, or null. */
XmlNode *KavriStoredReplies(Kavri *kavri, const char *sentence);
/* The reply list stored for `sentence`, made empty and stored when there is none. */
XmlNode *KavriStoredRepliesMake(Kavri *kavri, const char *sentence);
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
 * it is not counted. The slot stays valid until the table next changes. */
char **KavriOccurrenceSlot(Kavri *kavri, const char *sentence);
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

/* ==== Similarity scan over threads (kavriScan.cpp) ========================================== */

/* The cap on the threads of one job from KAVRI_THREADS, or INT_MAX when it is not set to a
 * positive decimal number; 1 keeps every job on the calling thread. */
int KavriThreadCap();
/* The threads a job may run on: the machine's cores, at most `most`, within KavriThreadCap. */
int KavriThreadsAtMost(int most);
/* The number of threads a scan of `keys` keys runs on: 1 below the size where more do not pay,
 * while a trace switch of the similarity test is on, or when KAVRI_THREADS is 1. */
int KavriScanThreads(int keys);
/* With `threads` above 1: marks[i] set to whether key i of `table` (in its current order) is
 * similar to `entry` (StringsAreSimilar > 0), by up to `threads` threads, and true. False, marks
 * unused, when the caller is to test the keys itself (one thread, or no memory for the marks). */
bool KavriScanMarks(const StrSearchTable *table, const char *entry, int threads,
                    std::vector<unsigned char> &marks);
/* ==== Merging replies (kavriReply.cpp) ====================================================== */
/*
 * One reply list never needs two replies with the same text: the draw gives a text the sum of its
 * copies' weights, so one reply holding the summed count is drawn with the same chance. Answers
 * (KavriRepliesAddSimilar), kavri-mem's compact and its merge all add replies through Add.
 * Only usable replies (a "value" and a "cooc") merge or are merged into; others stay as they are.
 * The merger views the "value" texts of the list, so the list may be changed only through it
 * while it lives.
 */
class KavriReplyMerger {
  public:
    explicit KavriReplyMerger(XmlNode *list) : list_(list) {}
    /* Adds `reply` (taken over) to the list: when the list holds a usable reply of that text, the
     * count is added to the first one (saturating) and `reply` with its "ur" is released;
     * otherwise it is appended. True when it was merged. */
    bool Add(XmlNode *reply);
    /* Merges the list's own later copies of each text into the first; the number merged. */
    int Compact();

  private:
    /* Adds `reply`'s count to the first reply of its text when there is one (true); otherwise
     * remembers `reply` as the first of its text. */
    bool MergeIntoFirst(XmlNode *reply);

    XmlNode *list_;
    bool indexed_ = false;  /* the list's replies are in firstByValue_ */
    bool degraded_ = false; /* no memory for the map: replies are appended, not merged */
    std::unordered_map<std::string_view, XmlNode *> firstByValue_;
};

/* ==== Forgetting (kavriForget.cpp) ========================================================== */

/* Removes every reply of text `reply` (stored form) from `sentence`'s stored list; the number
 * removed (0 when there is no such list or reply). */
int KavriForgetReply(Kavri *kavri, const char *sentence, const char *reply);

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

/* `@forget`: removes every copy of the answer `reply` from `sentence`'s stored list, the list it
 * was drawn from, and makes `sentence` the last sentence again. The number of copies removed; 0
 * (nothing changed) when either is null or the list does not hold the reply. */
int KavriForgetLastReply(Kavri *kavri, const char *sentence, const char *reply);

/* The dialogue's last answer, which `@forget` takes back: the entry's stored form (the list it
 * was drawn from), the answer's stored form and the answer as shown. */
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
    /* Takes the answer back (KavriForgetLastReply); the answer as shown (heap, the caller frees
     * it), or null when there was nothing to forget. Clears either way. */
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

/* An answer as the person typed it: the references of its stored form (the escapes that learning
 * makes, and those a hand edit may have put in) replaced by their characters, written in UTF-8.
 * A reference that stands for nothing is shown as it is. */
std::string KavriShownForm(std::string_view stored);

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

/* ==== Lock (kavriLock.cpp) ================================================================== */

/* The memory path the lock was taken for: the files kept beside the memory go beside it. */
std::string KavriLockMemoryPath(const KavriLock *lock);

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
 * says how far it has gone (but does not Finish it). Touches no state but its own and
 * `progress`, so it may run on a thread of its own. May throw std::bad_alloc. */
std::string KavriMemoryCheck(std::string_view text, size_t *rootBegin, size_t *rootEnd,
                             KavriCheckProgress *progress = nullptr);

#endif
