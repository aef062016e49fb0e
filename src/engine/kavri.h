/*
 * kavri.h: the conversation engine of the kavri chat bot.
 *
 * The bot's whole memory is one Kavri record. It counts every sentence it is told and, for each
 * sentence, keeps the list of the sentences that followed it with their counts, as a small
 * document tree:
 *
 *     <replies><reply ur="..."><value>follow-up</value><cooc>count</cooc></reply>...</replies>
 *
 * Sentences are kept in their stored form: the person's name replaced by "@user@" and the bot's
 * by "@bot@" in the text as typed, then "&", "<" and ">" escaped, paired double quotes turned
 * into the guillemets U+00AB and U+00BB in UTF-8, and a lone remaining double quote preceded by
 * a backslash. A reply of count 0 is forgotten: it is never drawn for its sentence, nor lent to
 * it by a similar one, until it is learned for that sentence again. Counts stay within
 * 2147483647. The memory lives in one XML file ("kavri.xml" by default), read by
 * KavriOpen (or leniently by KavriCreate) and rewritten by KavriSave.
 *
 * The operations write progress traces to standard error; what the person sees goes to standard
 * output. Process-wide state: whether traces are on, the pseudo-random generator of the draw, and
 * the library's shared buffers and node free list. Not thread-safe.
 */
#ifndef KAVRI_KAVRI_H
#define KAVRI_KAVRI_H

#include "Buffer.h"
#include "StrSearch.h"
#include "XmlNode.h"

struct KavriReplyIndexes; /* the engine's own, opaque */
struct KavriLearnIndexes; /* the engine's own, opaque */
struct KavriLearnedLists; /* the engine's own, opaque */

/* The bot memory record. It owns everything it holds: the name, both tables with every key
 * string, every "replies" element, and the last sentence. */
typedef struct KavriStruct {
    char *name;                         /* the bot's name: from the memory file, else "KAVRI" */
    StrSearchTable *tabSentenceOcc;     /* stored sentence -> occurrence count, in the value slot */
    StrSearchTable *tabSentenceReplies; /* stored sentence -> its "replies" element */
    char *lastSentence; /* last sentence of the conversation (stored form) or null */
    struct KavriReplyIndexes *replyIndexes; /* the index of the long reply lists, or null */
    struct KavriLearnIndexes *learnIndexes; /* the index of both tables' keys, or null */
    struct KavriLearnedLists *learnedLists; /* lists learned and not yet trees, or null */
} Kavri;

/* ==== Traces ================================================================================ */

/* Turns the progress traces on standard error on (the default) or off; error reports are
 * written either way. Process-wide. */
void KavriSetTraces(int on);
/* The program name that begins the engine's one-line reports ("kavri" until set); `name` is
 * kept, not copied. Process-wide. */
void KavriSetProgramName(const char *name);

/* A standard descriptor (0, 1 or 2) closed at start is given a stand-in, so that no file the
 * program opens (the memory, its lock, a save's temporary file) gets its number and what is meant
 * for that stream. The stand-in is /dev/null read-only: reading it is the end of input, and
 * writing it fails as writing a closed descriptor does, so that a closed output is reported. Call
 * it first in main. */
void KavriHoldStandardDescriptors(void);

/* ==== Memory record and learning ============================================================ */

/* A new record filled from the memory file `configFileName` ("kavri.xml" when null); a missing
 * file gives an empty memory and the name "KAVRI". Lenient: the file's first element is the root
 * and what cannot be used is skipped. Release it with KavriKill. */
Kavri *KavriCreate(const char *configFileName);

/* Options of KavriOpen. */
constexpr int KavriOpenKeepUncounted = 1; /* keep sentences of count 0 (kavri-mem's pieces) */
constexpr int KavriOpenWarnUncounted = 2; /* report the sentences without a count on stderr */

/* The memory in `configFileName` ("kavri.xml" when null), loaded whole, or null when the file
 * is refused: *error (when error is not null) then gets a heap string the caller frees, of the
 * form "kavri.xml:3:17: <mem> is not closed" (or "kavri.xml: <reason>" without a position).
 * A missing or empty file gives an empty memory. A sentence of count 0 (or none) that has a
 * reply list is kept whatever the options, so that its replies survive the next save; one
 * without either is kept only with KavriOpenKeepUncounted. With KavriOpenWarnUncounted, each
 * sentence without a count is reported as "<program>: kavri.xml:3:17: warning: <reason>" on
 * standard error once the memory has loaded. Traces as KavriCreate. */
Kavri *KavriOpen(const char *configFileName, int options, char **error);

/* The exclusive lock of one memory: held from before loading to after the last save. */
typedef struct KavriLockStruct KavriLock;
/* Options of KavriLockAcquire. */
/* For a run that writes nothing (a dry run): the refusals of a lock without taking it. The lock
 * file is neither created, written nor removed, no temporary file is removed, and nothing is
 * held after the call; a lock file that exists is checked as for a lock, and one that another
 * process holds refuses as it does. */
constexpr int KavriLockLookOnly = 1;
/* Takes the lock of the memory `memoryPath`: the lock file "<memory>.lock" beside the file the
 * path resolves to (symbolic links followed, see SeltoFileTargetPath), so every name of one
 * memory shares one lock. Removes the temporary files that killed saves of it left
 * (".<memory>.tmp-XXXXXX"), unless `options` has KavriLockLookOnly. Null when another
 * process holds it: *error gets "kavri.xml is in use by kavri-mem (process 1234)" (heap, caller
 * frees); or when the lock file cannot be made or is no lock file this run may write (a
 * symbolic link, a file with other hard links, another user's, one holding other data): *error
 * names the file and the reason, and nothing has been written. */
KavriLock *KavriLockAcquire(const char *memoryPath, char **error, int options = 0);
/* The resolved path of the memory that `lock` holds (absolute): where its file, its lock and
 * its temporary files lie. Valid until KavriLockRelease. */
const char *KavriLockMemoryPath(const KavriLock *lock);
/* Releases the lock; null is a no-op. */
void KavriLockRelease(KavriLock *lock);
/* Releases the record with everything it owns; null only writes the two traces. */
void KavriKill(Kavri *toKill);
/* The number of distinct sentences counted (a count above 0); walks the occurrence table. */
int KavriGetNumberOfSentences(Kavri *kavri);

/* The stored form of `entry` said by `utterer`, as learning makes it; the caller frees it. An
 * empty or null name (the person's or the bot's) is not replaced. */
char *KavriStoredForm(Kavri *kavri, const char *entry, const char *utterer);
/* Learns `entry` (copied) as the follow-up of the last sentence, which it then becomes. `file`
 * is accepted and not used. */
void KavriAddEntry(Kavri *e1, const char *entry, const char *utterer, const char *file);
/* Counts `strReply` and records it as a reply to `strEntry` (null: count only). Both are in
 * stored form and copied. */
void KavriAddLink(Kavri *kavri, const char *strEntry, const char *strReply);
/* Learning keeps the reply lists it begins in a compact form of its own, which the save writes
 * as it is; the engine's operations that read the lists make them trees first. Makes every such
 * list a "replies" tree stored in tabSentenceReplies: call it before reading that table directly
 * after learning. Cheap when there is none. */
void KavriBuildReplyLists(Kavri *kavri);
/* Releases the old last sentence and takes ownership of the heap string `strSentence`. */
void KavriSetLastSentence(Kavri *kavri, char *strSentence);
/* The first child of the list whose "value" text equals `strReply`, or null. */
XmlNode *KavriRepliesGetReply(XmlNode *nodReplies, const char *strReply);
/* Turns each pair of `simple` bytes (paired from the left) into `preceding` and `following`;
 * an unpaired last one stays. Returns `buf`. */
Buffer *BufferSymetryTranslate(Buffer *buf, char simple, char preceding, char following);

/* ==== Reply choice ========================================================================== */

/* The bot's answer to `entry` said by `utterer`, as a new heap string that the caller frees: the
 * stored form of the reply drawn, with "@user@" replaced by the bot's name and "@bot@" by
 * `utterer`, both escaped as stored forms are (KavriShownForm of it is what the person reads);
 * "I have no reply to that. Please teach me." when nothing can be drawn. Multiplies the entry's
 * stored counts by 10 (by less where 10 would take a count past 2147483647, so the ratios hold),
 * merges the replies of similar sentences into its stored list, rewrites the "ur" attributes and
 * makes the reply drawn the last sentence. */
char *KavriGetSentence(Kavri *kavri, const char *entry, const char *utterer);
/* Multiplies every "cooc" count of the list by `intMultCoeff` in place; a factor above 1 that
 * would take a count past the int range is lowered to the largest that does not (1 at most
 * leaves the list as it is), so the counts keep their ratios. Other factors saturate. */
void KavriRepliesMultiply(XmlNode *nodReplies, int intMultCoeff);
/* Appends copies of the replies of every key similar to `strEntry` to `nodReplies` (a new list
 * when null). Returns the list, or null when it stays empty (a new list is then released). */
XmlNode *KavriRepliesAddSimilar(const char *strEntry, XmlNode *nodReplies,
                                StrSearchTable *tabSentenceReplies);
/* One reply of the list, drawn at random with weights from the counts; null for a list without
 * a reply of count above 0 (a forgotten reply, of count 0, is never drawn). The generator is
 * seeded from the clock at each call. */
XmlNode *KavriChooseReply(XmlNode *nodeReplies, int temperature);
/* KavriChooseReply with the generator seeded from `seed`: the same seed gives the same draw. */
XmlNode *KavriChooseReplySeeded(XmlNode *nodeReplies, int temperature, unsigned long long seed);
/* The attribute's text as an int (decimal, clamped to the int range), or -1 when it is not set. */
int XmlNodeIntAttributeGet(XmlNode *nodNode, const char *attName);
/* Sets the attribute to the decimal text of `value`; returns the attribute node. */
XmlNode *XmlNodeIntAttributeSet(XmlNode *nodNode, const char *attName, int value);

/* KavriGetSentence with the draw seeded by `seed` (KavriChooseReplySeeded): the same memory,
 * entry and seed give the same answer and the same memory afterwards. */
char *KavriGetSentenceSeeded(Kavri *kavri, const char *entry, const char *utterer,
                             unsigned long long seed);

/* A seed for one draw from a clock with sub-second resolution: two draws in one second differ. */
unsigned long long KavriClockSeed(void);
/* The seed of step `step` (1, 2, ...) of a run given the seed `base` (--seed N): the same base
 * gives the same sequence in every program, and neighbouring steps seeds far apart. */
unsigned long long KavriStepSeed(unsigned long long base, unsigned long long step);

/* Sentences whose stored form is longer than this many bytes take no part in the similarity scan
 * of an answer, neither as the entry nor as a key: they are learned and answered from their own
 * list alone. Two near-copies of this length take 80 ms to compare (150 KB: 0.4 s, 5 MB: some
 * eight minutes), so that a memory of a few such sentences keeps answers quick.
 */
constexpr size_t KavriScanTextBound = 64 * 1024;

/* ==== Stop request ========================================================================== */
/*
 * A request, process-wide, that the computation of an answer end as soon as it can: the
 * similarity scan and the edit distance look at it often enough to give up within milliseconds.
 * An answer computed under the request lends the replies of the similar sentences found before
 * it (none when it came first): it is still a reply drawn from the memory, never a corrupt list.
 * Learning and saving do not look at it. The request stays until KavriClearStop.
 */

/* Makes the request. Async-signal-safe (a lock-free atomic store): a signal handler may call it. */
void KavriRequestStop(void);
/* Withdraws the request. */
void KavriClearStop(void);
/* Non-zero while the request stands. Async-signal-safe. */
int KavriStopRequested(void);

/* ==== Memory file =========================================================================== */

/* Writes the record to `configFileName` ("kavri.xml" when null) with the durable save. Returns
 * 0 on success; on failure reports "kavri: <file>: <system reason>" on standard error (one
 * line), leaves the old file intact and returns -1. Never ends the program. */
int KavriSave(Kavri *kavri, const char *configFileName);

/* ==== Tokeniser ============================================================================= */

/* A new "tokens" element (release it with XmlFree) holding one leaf "t" per token of `strBuf`.
 * `space` non-zero makes the blank a separator too and puts runs of separators in tokens of
 * their own. `strSeparators` must not be null. */
XmlNode *BufferGetTokens(const char *strBuf, const char *strSeparators, int space);
/* Removes leading and trailing blanks of `str` in place and returns `str` (null gives null). */
char *StrTrim(char *str);

/* ==== Entries =============================================================================== */

/* A new heap string (the caller frees it) with the backspaces of `entry` applied, then the bytes
 * XML cannot hold (0x01-0x1F but the tab) dropped; null for null. */
char *CleanEntry(const char *entry);

/* ==== One conversation ====================================================================== */
/*
 * One conversation's state: its person, its last sentence (what its next line is learned as the
 * follow-up of), its last answer (what `@forget` takes back) and whether the bot asked to be
 * taught. The console holds one; kavri-serve one per conversation id. A line means the same in
 * both: it goes through KavriConversationMessage. Any number of conversations share one memory;
 * each step lends the conversation's last sentence to the record for its duration.
 */
typedef struct KavriConversationStruct KavriConversation;
/* A new conversation of `person` (copied; null gives "User"), with nothing said yet. */
KavriConversation *KavriConversationCreate(const char *person);
/* Releases it; null is a no-op. */
void KavriConversationFree(KavriConversation *conversation);
const char *KavriConversationPerson(const KavriConversation *conversation);
/* The person (copied; null gives "User"), as `@person` changes it. */
void KavriConversationSetPerson(KavriConversation *conversation, const char *person);
/* The last sentence in stored form, or null before the first line. */
const char *KavriConversationLastSentence(const KavriConversation *conversation);
/* 1 when the bot had no reply to the last line and asks to be taught, else 0. */
int KavriConversationTaught(const KavriConversation *conversation);
/* One line of the conversation: learned as the follow-up of its last sentence, then answered
 * with the draw seeded by `seed`. The answer as the console shows it (heap, the caller frees
 * it); *taught (when not null) as KavriConversationTaught afterwards. */
char *KavriConversationMessage(Kavri *kavri, KavriConversation *conversation, const char *text,
                               unsigned long long seed, int *taught);
/* One line learned without an answer (silent learning): its last answer is dropped. */
void KavriConversationLearn(Kavri *kavri, KavriConversation *conversation, const char *text);
/* `@forget`: takes the last answer back. The answer as shown (heap), or null when there was
 * nothing to take back. */
char *KavriConversationForget(Kavri *kavri, KavriConversation *conversation);

/* ==== A memory with its lock and its journal ================================================ */
/*
 * KavriStoreOpen takes the memory's lock (KavriLockAcquire), loads it whole (KavriOpen), replays
 * a journal left beside it ("<memory>.journal") onto the memory and the open conversations, and
 * makes a checkpoint when it replayed anything. Every step below changes the memory and/or a
 * conversation and is appended to the journal (not yet durable); KavriStoreSync makes every step
 * appended so far durable with one fsync (group commit): call it before the answers of a batch
 * are sent. Conversation ids: 1..64 bytes of [A-Za-z0-9_.-]; the console uses "console".
 * Not thread-safe: one thread makes every call, in arrival order.
 */
typedef struct KavriStoreStruct KavriStore;
typedef struct {
    unsigned journal;        /* 1: keep a journal (the console and kavri-serve); 0: none */
    const char *programName; /* names the lock's holder in refusals: "kavri", "kavri-serve";
                                kept, and set as the program name (KavriSetProgramName) */
} KavriStoreOptions;
/* The id of the console's one conversation. */
constexpr const char *KavriConsoleConversation = "console";
/* True when `id` is a valid conversation id. */
int KavriConversationIdValid(const char *id);
/* The store of the memory `memoryPath` ("kavri.xml" when null), or null with *error (heap): the
 * lock held by another process, the memory refused (as KavriOpen), or the journal unreadable.
 * A torn last record of the journal is ignored and reported in one line on standard error. */
KavriStore *KavriStoreOpen(const char *memoryPath, const KavriStoreOptions *options, char **error);
/* The memory, for read-only calls (a change made through it is not journaled). */
Kavri *KavriStoreMemory(KavriStore *store);
/* One line of conversation `id` (made with `person` when it does not exist yet; an existing one
 * takes `person` when it is not null, as @person does), as KavriConversationMessage. The answer
 * as the console shows it (heap); *taught = 1 when the bot had no reply and asks to be taught.
 * Null with *error (heap) only when the journal cannot be written (then nothing changed). */
char *KavriStoreMessage(KavriStore *store, const char *id, const char *person, const char *text,
                        unsigned long long seed, int *taught, char **error);
/* Silent learning of one line of conversation `id` (KavriConversationLearn), not journaled: the
 * next journaled step first makes a checkpoint, so the journal never follows a memory it does
 * not describe. 0, or -1 and *error when that checkpoint fails (then nothing changed). */
int KavriStoreLearn(KavriStore *store, const char *id, const char *person, const char *text,
                    char **error);
/* @forget for conversation `id`: 1 with the forgotten answer as shown in *forgotten (heap), or
 * 0 with *forgotten null when there was nothing to take back. -1 (and *error) when the journal
 * cannot be written. */
int KavriStoreForget(KavriStore *store, const char *id, char **forgotten, char **error);
/* Ends conversation `id` (what it taught stays learned); 0 also when there was none. -1 and
 * *error when the journal cannot be written. */
int KavriStoreEnd(KavriStore *store, const char *id, char **error);
/* Ends every open conversation, as KavriStoreEnd does each: 0, or -1 and *error. */
int KavriStoreEndAll(KavriStore *store, char **error);
/* Conversation `id`, or null when it is not open: for read-only calls. */
const KavriConversation *KavriStoreConversation(const KavriStore *store, const char *id);
/* Calls visit(id, context) for each open conversation, in id order; the id is lent for the call.
 * The visit must not change the store. */
void KavriStoreVisitConversations(const KavriStore *store,
                                  void (*visit)(const char *id, void *context), void *context);
/* Makes every step appended so far durable (one fsync). 0, or -1 and *error. */
int KavriStoreSync(KavriStore *store, char **error);
/* Writes the memory with the durable save and starts the journal afresh, beginning with the open
 * conversations' contexts; atomic with respect to the journal (a kill at any point never replays
 * a step twice nor loses one); a failed checkpoint keeps the journal as it was. 0 or -1. */
int KavriStoreCheckpoint(KavriStore *store, char **error);
/* True when a step was applied since the last checkpoint. */
int KavriStoreChanged(const KavriStore *store);
/* The size of the journal, with what is appended and not yet synced. */
long long KavriStoreJournalBytes(const KavriStore *store);
/* The number of open conversations. */
int KavriStoreConversations(const KavriStore *store);
/* Closes: a checkpoint when changed, the journal removed once no conversation is open, the lock
 * released, everything released (also on failure). 0, or -1 and *error when the checkpoint
 * failed (the journal then stays, and the next open replays it). Null is a no-op. */
int KavriStoreClose(KavriStore *store, char **error);

#endif
