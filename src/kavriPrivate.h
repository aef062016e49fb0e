/*
 * kavriPrivate.h: what the units of the conversation engine share and nobody else sees.
 *
 * The engine is one public header (kavri.h) over one unit per job: kavriHelpers.cpp (copies,
 * counts and reply accessors), kavriReplyIndex.cpp (the stored reply lists and their index),
 * kavriLoad.cpp (the record and the memory file's reading), kavriLearn.cpp (the stored form and
 * learning), kavriReply.cpp (the reply draw), kavriSave.cpp (the memory file's writing),
 * kavriTokens.cpp (the tokeniser) and kavriDialogue.cpp (the console dialogue).
 *
 * Reply lists are document trees, walked with each node's own child cursor; every walk resets
 * the cursor of the node it walks and never nests a second walk over the same node. Reply lists
 * may come from a hand-edited memory file, so every operation on them looks up the "value" and
 * "cooc" children it needs and skips a child that lacks them.
 */
#ifndef KAVRI_KAVRI_PRIVATE_H
#define KAVRI_KAVRI_PRIVATE_H

#include <cstdint>
#include <cstdio>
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
constexpr char KavriOpeningQuote = static_cast<char>(171);
constexpr char KavriClosingQuote = static_cast<char>(187);

/* ==== Traces (kavriHelpers.cpp) ============================================================= */

/* Writes a trace (printf format) on standard error, unless traces are off (KavriSetTraces). */
void KavriTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Standard error while traces are on, else null: for traces written by the library's writers. */
FILE *KavriTraceStream();
/* True when standard error is the null device, where traces would only cost their writes (a
 * system call per trace: a tenth of learning a large corpus). */
bool KavriStderrDiscarded();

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

/* ==== Reply accessors (kavriHelpers.cpp) ==================================================== */

/* The text of the first "value" child of a reply, or null when there is none. */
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
/* Releases the indexes (not the tables). */
void KavriLearnIndexesRelease(Kavri *kavri);

/* ==== Similarity scan over threads (kavriScan.cpp) ========================================== */

/* The number of threads a scan of `keys` keys runs on: 1 below the size where more do not pay,
 * while a trace switch of the similarity test is on, or when KAVRI_THREADS is 1. */
int KavriScanThreads(int keys);
/* With `threads` above 1: marks[i] set to whether key i of `table` (in its current order) is
 * similar to `entry` (StringsAreSimilar > 0), by up to `threads` threads, and true. False, marks
 * unused, when the caller is to test the keys itself (one thread, or no memory for the marks). */
bool KavriScanMarks(const StrSearchTable *table, const char *entry, int threads,
                    std::vector<unsigned char> &marks);

/* ==== Record (kavriLoad.cpp) ================================================================ */

/* Releases what the record owns and the record, without traces; null is a no-op. */
void KavriRelease(Kavri *kavri);

#endif
