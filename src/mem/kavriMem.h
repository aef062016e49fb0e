/*
 * kavriMem.h: what the units of kavri-mem share. kavri-mem looks after a memory file with the
 * engine's own loading and saving: kavriMem.cpp (the command line, opening and saving, and the
 * commands that inspect: stats, show, check), kavriMemEdit.cpp (forget, compact, merge, learn)
 * and kavriMemExport.cpp (export, import and the JSON text of every command).
 *
 * Exit statuses: 0 success, 1 a refused or failed operation (standard output that cannot be
 * written included), 2 a usage error, 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped a
 * command that writes (the memory then left as it was).
 */
#ifndef KAVRI_KAVRI_MEM_H
#define KAVRI_KAVRI_MEM_H

#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kavriPrivate.h"

constexpr int KavriMemOk = 0;
constexpr int KavriMemFailed = 1;
constexpr int KavriMemUsage = 2;

/* The command line, read once. */
struct KavriMemOptions {
    std::string memory = KavriDefaultFile; /* -m FILE */
    std::string person = "User";           /* -p NAME */
    const char *output = nullptr;          /* -o OUT */
    const char *reply = nullptr;           /* --reply R */
    const char *after = nullptr;           /* --after TEXT */
    bool json = false;
    bool dryRun = false;
    bool tsv = false;
    bool force = false;
    std::vector<const char *> operands; /* after the command's name */
};

/* The whole program; the exit status. */
int KavriMemMain(int argc, char **argv);

/* ==== Opening and saving (kavriMem.cpp) ===================================================== */

/* The memory at `path` loaded whole (count-0 sentences kept; `options`: more of KavriOpen's),
 * or null after the refusal was reported on standard error. A missing file is an empty memory,
 * for the commands that may start from nothing (learn, import). */
Kavri *KavriMemOpen(const std::string &path, int options = 0);
/* KavriMemOpen for the commands that read a memory: a missing file is refused ("kavri-mem:
 * typo.xml: No such file or directory"). */
Kavri *KavriMemOpenExisting(const std::string &path, int options = 0);
/* The lock of the memory at `path`, or null after the refusal was reported. A `dryRun` command
 * only looks (KavriLockLookOnly): refused as the real one would be, it creates, writes and
 * deletes nothing, neither the lock file nor the temporary files of killed saves. */
KavriLock *KavriMemLock(const std::string &path, bool dryRun);
/* Saves with the durable save; false after a failure was reported, and false (nothing written,
 * the run then ends with 128 + the signal) once a stop signal came. Report a command's success
 * only after it returned true. */
bool KavriMemSave(Kavri *kavri, const std::string &path);
/* True once SIGINT, SIGTERM or SIGHUP came during a command that writes: long loops stop, and
 * the next KavriMemSave writes nothing. */
bool KavriMemStopped();
/* Reports "kavri-mem: <message>" on standard error; returns KavriMemFailed. */
int KavriMemFail(const std::string &message);
/* The stored form of `text` as the person of the options would say it. */
std::string KavriMemStored(Kavri *kavri, const KavriMemOptions &options, const char *text);
/* A stored sentence as the person would type it: quotes, placeholders and escapes undone. */
std::string KavriMemTyped(Kavri *kavri, const KavriMemOptions &options, std::string_view stored);
/* True when the memory at `path` exists. */
bool KavriMemExists(const std::string &path);

/* ==== Commands ============================================================================== */

int KavriMemStats(const KavriMemOptions &options);
int KavriMemShow(const KavriMemOptions &options);
int KavriMemCheck(const KavriMemOptions &options);
int KavriMemForget(const KavriMemOptions &options);
int KavriMemCompact(const KavriMemOptions &options);
int KavriMemMerge(const KavriMemOptions &options);
int KavriMemLearn(const KavriMemOptions &options);
int KavriMemExport(const KavriMemOptions &options);
int KavriMemImport(const KavriMemOptions &options);

/* ==== Walking a memory ====================================================================== */

/* Calls visit(stored, count, list) for each sentence the memory file holds (those with a count,
 * 0 included), in key order; `list` is its reply list or null. */
template <typename Visit> void KavriMemForEachSentence(Kavri *kavri, Visit visit) {
    StrSearchTable *occurrences = kavri->tabSentenceOcc;
    StrSearchIteratorReset(occurrences);
    while (const char *key = StrSearchNext(occurrences)) {
        const int count = KavriSlotToCount(occurrences->table[occurrences->currentPos].value);
        visit(key, count, KavriStoredReplies(kavri, key));
    }
}

/* A sentence as typed and a number that ranks it, in the lists of stats and show. */
struct KavriMemRanked {
    std::string sentence;
    long long number;
};

/* ==== JSON text and the text of a memory (kavriMemExport.cpp) =============================== */
/*
 * Every JSON that kavri-mem reads or writes goes through nlohmann-json, with its standard escapes.
 * A text that is not valid UTF-8 cannot be a JSON string: it is written under the key with
 * "_bytes" added ("stored_bytes", "name_bytes"), holding the text's bytes in base64.
 */

/* Sets object[key] to `text`, or object[key + "_bytes"] to its base64 when it is not UTF-8. */
void KavriMemJsonText(nlohmann::ordered_json &object, std::string_view key, std::string_view text);
/* The array [{"sentence": S, numberKey: N}, ...] of `ranked`. */
nlohmann::ordered_json KavriMemJsonRanked(const std::vector<KavriMemRanked> &ranked,
                                          const char *numberKey);
/* Writes `value` on one line of `out`; false (errno set) when the write fails. */
bool KavriMemJsonPrint(FILE *out, const nlohmann::ordered_json &value);

/* What the memory holds, as stats --json gives it without the file's size: name, sentences,
 * counted_sentences, reply_entries, distinct_reply_entries, copies, top_sentences and
 * longest_lists, the sentences as `person` would type them. */
nlohmann::ordered_json KavriMemStatsJson(Kavri *kavri, const std::string &person = "User");

/* The figures behind stats (kavriMem.cpp). */
struct KavriMemStatistics {
    long long sentences = 0, counted = 0, replies = 0, distinct = 0;
    std::vector<KavriMemRanked> said, lists; /* the ten most said, the ten longest lists */
};
KavriMemStatistics KavriMemStatisticsOf(Kavri *kavri, const std::string &person);

/* Writes the whole memory as JSON Lines (or TSV) onto `out`, a sentence at a time, the texts as
 * the person of `options` would type them; false (errno set) as soon as a write fails. */
bool KavriMemWriteJsonLines(Kavri *kavri, const KavriMemOptions &options, FILE *out);
bool KavriMemWriteTsv(Kavri *kavri, const KavriMemOptions &options, FILE *out);

/* The memory that the text on `input` (JSON Lines, or TSV with options.tsv) describes, every
 * field checked by the memory file's own rules; the caller releases it with KavriRelease. Null
 * when the text is refused, with `error` set to "<sourceName>:<line>: <reason>", and null with
 * `error` empty once a stop signal came (KavriMemStopped). */
Kavri *KavriMemReadText(FILE *input, const KavriMemOptions &options, const std::string &sourceName,
                        std::string &error);

/* True when `text` is valid UTF-8 throughout. */
bool KavriMemUtf8Valid(std::string_view text);

#endif
