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

/* ==== JSON text (kavriMemExport.cpp) ======================================================== */

/* Appends `text` as a JSON string: UTF-8 passes through, control bytes and the quote and
 * backslash are escaped, and each byte that is not part of valid UTF-8 is written as \u0080 to
 * \u00ff (read back by import as that single byte). */
void KavriMemJsonString(std::string &out, std::string_view text);

/* True when `text` is valid UTF-8 throughout. */
bool KavriMemUtf8Valid(std::string_view text);

#endif
