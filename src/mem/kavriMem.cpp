/*
 * kavriMem.cpp: the kavri-mem program's command line, the opening, locking and saving of the
 * memory that every command shares, the stored and typed forms of sentences, and the commands
 * that only read the memory: stats, show and check.
 */
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "EditionDistance.h"
#include "kavriMem.h"

/* ==== Command line ========================================================================== */

namespace {

constexpr const char *KavriMemUsageText =
    "Usage: kavri-mem [-m FILE] [-p NAME] [--json] [--dry-run] COMMAND [ARGUMENTS]\n"
    "       kavri-mem --help | --version\n"
    "Commands:\n"
    "  stats                              what the memory holds\n"
    "  show TEXT                          one sentence, its replies and their chances\n"
    "  forget TEXT [--reply R]            removes a sentence, or one of its replies\n"
    "  compact                            merges the copies of a reply in each list\n"
    "  merge A.xml B.xml ... -o OUT       one memory of what all of them learned\n"
    "  export [--tsv]                     the memory as JSON Lines (or TSV) text\n"
    "  import [--tsv] [--force] [FILE|-]  the memory from that text\n"
    "  learn [--after TEXT] FILE...|-     learns the files as one conversation\n"
    "  check                              whether the memory loads\n";

/* Options a command accepts beyond -m and -p. */
enum KavriMemOptionBits : unsigned {
    KavriMemJson = 1u << 0,
    KavriMemDryRun = 1u << 1,
    KavriMemReply = 1u << 2,
    KavriMemAfter = 1u << 3,
    KavriMemOutput = 1u << 4,
    KavriMemTsv = 1u << 5,
    KavriMemForce = 1u << 6,
};

struct KavriMemCommand {
    const char *name;
    int (*run)(const KavriMemOptions &);
    int minOperands;
    int maxOperands; /* -1: any number */
    unsigned accepted;
    bool writes; /* it may save a memory: the stop signals are caught */
};

constexpr KavriMemCommand KavriMemCommands[] = {
    {"stats", KavriMemStats, 0, 0, KavriMemJson, false},
    {"show", KavriMemShow, 1, 1, KavriMemJson, false},
    {"forget", KavriMemForget, 1, 1, KavriMemDryRun | KavriMemReply, true},
    {"compact", KavriMemCompact, 0, 0, KavriMemDryRun, true},
    {"merge", KavriMemMerge, 1, -1, KavriMemDryRun | KavriMemOutput | KavriMemForce, true},
    {"export", KavriMemExport, 0, 0, KavriMemTsv, false},
    {"import", KavriMemImport, 0, 1, KavriMemDryRun | KavriMemTsv | KavriMemForce, true},
    {"learn", KavriMemLearn, 1, -1, KavriMemDryRun | KavriMemAfter, true},
    {"check", KavriMemCheck, 0, 0, 0, false},
};

int KavriMemUsageError(const char *reason) {
    if (reason != nullptr) {
        fprintf(stderr, "kavri-mem: %s\n", reason);
    }
    fputs(KavriMemUsageText, stderr);
    return KavriMemUsage;
}

/* ==== Stop signals ========================================================================== */
/*
 * During a command that writes, SIGINT, SIGTERM and SIGHUP stop it without a change: the handler
 * notes the signal, the long loops look at it, and the save is abandoned (KavriSaveUnless), so
 * that the old memory stays and the lock is released on the way out. The handlers go in without
 * SA_RESTART, so that a read blocked on a pipe returns. A file-size limit makes a write fail with
 * EFBIG, reported, instead of killing the program: SIGXFSZ is ignored for every command.
 */

volatile sig_atomic_t KavriMemStopSignal = 0;
bool KavriMemAbandoned = false; /* a save was abandoned for a stop signal */

void KavriMemOnStop(int signo) {
    if (KavriMemStopSignal == 0) {
        KavriMemStopSignal = signo;
    }
}

void KavriMemCatchStops(bool writes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
    if (!writes) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = KavriMemOnStop;
    sigemptyset(&action.sa_mask);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that whoever started the program ignores (nohup, a background job) stays so.
        struct sigaction previous {};
        if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signo, &action, nullptr);
        }
    }
}

/* The exit status of a command that returned `status`: 128 + the signal after a stop, 1 when
 * standard output could not be written (reported here), else `status`. */
int KavriMemEnd(int status, const KavriMemOptions &options) {
    // A failed write leaves the stream in error; the buffered rest fails at this flush.
    const bool flushed = fflush(stdout) == 0;
    const int error = flushed ? EIO : errno;
    if (KavriMemAbandoned) {
        fprintf(stderr, "kavri-mem: %s: %s was left as it was\n", strsignal(KavriMemStopSignal),
                options.output != nullptr ? options.output : options.memory.c_str());
        return 128 + KavriMemStopSignal;
    }
    if (!flushed || ferror(stdout)) {
        fprintf(stderr, "kavri-mem: standard output: %s\n", strerror(error));
        return std::max(status, KavriMemFailed);
    }
    return status;
}

} // namespace

bool KavriMemStopped() {
    return KavriMemStopSignal != 0;
}

int KavriMemMain(int argc, char **argv) {
    KavriSetTraces(0);
    enum {
        OptionJson = 256,
        OptionDryRun,
        OptionReply,
        OptionAfter,
        OptionTsv,
        OptionForce,
        OptionVersion
    };
    static const option longOptions[] = {
        {"json", no_argument, nullptr, OptionJson},
        {"dry-run", no_argument, nullptr, OptionDryRun},
        {"reply", required_argument, nullptr, OptionReply},
        {"after", required_argument, nullptr, OptionAfter},
        {"tsv", no_argument, nullptr, OptionTsv},
        {"force", no_argument, nullptr, OptionForce},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OptionVersion},
        {nullptr, 0, nullptr, 0},
    };
    KavriMemOptions options;
    unsigned given = 0;
    int option;
    optind = 1;
    while ((option = getopt_long(argc, argv, "m:p:o:h", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'm':
            options.memory = optarg;
            break;
        case 'p':
            options.person = optarg;
            break;
        case 'o':
            options.output = optarg;
            given |= KavriMemOutput;
            break;
        case OptionJson:
            options.json = true;
            given |= KavriMemJson;
            break;
        case OptionDryRun:
            options.dryRun = true;
            given |= KavriMemDryRun;
            break;
        case OptionReply:
            options.reply = optarg;
            given |= KavriMemReply;
            break;
        case OptionAfter:
            options.after = optarg;
            given |= KavriMemAfter;
            break;
        case OptionTsv:
            options.tsv = true;
            given |= KavriMemTsv;
            break;
        case OptionForce:
            options.force = true;
            given |= KavriMemForce;
            break;
        case 'h':
            fputs(KavriMemUsageText, stdout);
            return KavriMemEnd(KavriMemOk, options);
        case OptionVersion:
            printf("kavri-mem %s\n", KAVRI_VERSION);
            return KavriMemEnd(KavriMemOk, options);
        default:
            return KavriMemUsageError(nullptr);
        }
    }
    if (optind >= argc) {
        return KavriMemUsageError("no command given");
    }
    const char *name = argv[optind];
    const auto *command = std::find_if(
        std::begin(KavriMemCommands), std::end(KavriMemCommands),
        [&](const KavriMemCommand &candidate) { return strcmp(candidate.name, name) == 0; });
    if (command == std::end(KavriMemCommands)) {
        return KavriMemUsageError((std::string("unknown command '") + name + "'").c_str());
    }
    options.operands.assign(argv + optind + 1, argv + argc);
    const int operands = static_cast<int>(options.operands.size());
    if (operands < command->minOperands ||
        (command->maxOperands >= 0 && operands > command->maxOperands)) {
        return KavriMemUsageError(
            (std::string("wrong number of arguments for '") + name + "'").c_str());
    }
    if ((given & ~command->accepted) != 0) {
        return KavriMemUsageError(
            (std::string("an option that '") + name + "' does not take").c_str());
    }
    if (command->run == KavriMemMerge && options.output == nullptr) {
        return KavriMemUsageError("merge needs -o OUT");
    }
    KavriMemCatchStops(command->writes);
    return KavriMemEnd(command->run(options), options);
}

/* ==== Opening and saving ==================================================================== */

int KavriMemFail(const std::string &message) {
    fprintf(stderr, "kavri-mem: %s\n", message.c_str());
    return KavriMemFailed;
}

Kavri *KavriMemOpen(const std::string &path, int options) {
    char *error = nullptr;
    Kavri *kavri = KavriOpen(path.c_str(), KavriOpenKeepUncounted | options, &error);
    if (kavri == nullptr) {
        KavriMemFail(error != nullptr ? error : path + ": cannot be loaded");
        free(error);
    }
    return kavri;
}

Kavri *KavriMemOpenExisting(const std::string &path, int options) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        KavriMemFail(path + ": " + strerror(ENOENT));
        return nullptr;
    }
    return KavriMemOpen(path, options);
}

namespace {

KavriLock *KavriMemLockOnce(const std::string &path, bool dryRun) {
    char *error = nullptr;
    KavriLock *lock = KavriLockAcquire(path.c_str(), &error, dryRun ? KavriLockLookOnly : 0);
    if (lock == nullptr) {
        KavriMemFail(error != nullptr ? error : path + ": cannot be locked");
        free(error);
    }
    return lock;
}

/* Replays the journal that a killed kavri or kavri-serve left beside the memory and makes a
 * checkpoint, as their next start would: a change made without it would be overtaken by the
 * replay. The open conversations end (what they taught stays learned). False after a reported
 * failure. */
bool KavriMemTakeBackJournal(const std::string &path, const std::string &journal) {
    const KavriStoreOptions storeOptions{1, "kavri-mem"};
    char *error = nullptr;
    KavriStore *store = KavriStoreOpen(path.c_str(), &storeOptions, &error);
    // The conversations end: their contexts may follow sentences that the command takes away.
    bool done = store != nullptr && KavriStoreEndAll(store, &error) == 0;
    if (store != nullptr) {
        done = KavriStoreClose(store, done ? &error : nullptr) == 0 && done;
    }
    if (!done) {
        KavriMemFail(error != nullptr ? error : journal + ": cannot be taken back");
        free(error);
        return false;
    }
    fprintf(stderr, "kavri-mem: %s: the steps of a run that was killed are now in %s\n",
            journal.c_str(), path.c_str());
    return true;
}

} // namespace

KavriLock *KavriMemLock(const std::string &path, bool dryRun) {
    KavriLock *lock = KavriMemLockOnce(path, dryRun);
    if (lock == nullptr) {
        return nullptr;
    }
    const std::string journal = std::string(KavriLockMemoryPath(lock)) + ".journal";
    if (!KavriMemExists(journal)) {
        return lock;
    }
    if (dryRun) {
        // A dry run writes nothing: it works on the last save, without the journal's steps.
        fprintf(stderr,
                "kavri-mem: %s holds steps of a run that was killed; they are not in %s yet\n",
                journal.c_str(), path.c_str());
        return lock;
    }
    KavriLockRelease(lock); // the store takes the lock itself
    if (!KavriMemTakeBackJournal(path, journal)) {
        return nullptr;
    }
    return KavriMemLockOnce(path, dryRun);
}

bool KavriMemSave(Kavri *kavri, const std::string &path) {
    // A failure is reported by the save; an abandoned one at the end of the run.
    const int saved = KavriSaveUnless(kavri, path.c_str(), &KavriMemStopSignal);
    KavriMemAbandoned = KavriMemAbandoned || saved > 0;
    return saved == 0;
}

bool KavriMemExists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

/* ==== Stored and typed forms ================================================================ */

std::string KavriMemStored(Kavri *kavri, const KavriMemOptions &options, const char *text) {
    char *stored = KavriStoredForm(kavri, text, options.person.c_str());
    std::string result = stored;
    free(stored);
    return result;
}

std::string KavriMemTyped(Kavri *kavri, const KavriMemOptions &options, std::string_view stored) {
    // The guillemets of paired quotes are the single bytes 171 and 187 in a memory of another
    // encoding, their UTF-8 forms in a UTF-8 one (where the single bytes belong to characters).
    const bool utf8 = KavriMemUtf8Valid(stored);
    struct Piece {
        std::string_view from;
        std::string_view to;
    };
    const std::string_view bot = kavri->name != nullptr ? kavri->name : "";
    const Piece pieces[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"@user@", options.person},
        {"@bot@", bot},
        {"\\\"", "\""},
        {KavriOpeningQuote, "\""},
        {KavriClosingQuote, "\""},
    };
    std::string typed;
    for (size_t at = 0; at < stored.size();) {
        bool replaced = false;
        for (const Piece &piece : pieces) {
            if (stored.substr(at, piece.from.size()) == piece.from) {
                typed.append(piece.to);
                at += piece.from.size();
                replaced = true;
                break;
            }
        }
        if (replaced) {
            continue;
        }
        const char byte = stored[at++];
        typed.push_back(
            !utf8 && (byte == KavriOpeningQuoteByte || byte == KavriClosingQuoteByte) ? '"' : byte);
    }
    return typed;
}

/* ==== Reading commands ====================================================================== */

namespace {

int KavriMemDistinctTexts(XmlNode *list) {
    std::vector<std::string_view> texts;
    for (XmlNode *reply = list->firstChild; reply != nullptr; reply = reply->nextSibling) {
        if (const char *value = KavriReplyValue(reply)) {
            texts.emplace_back(value);
        }
    }
    std::sort(texts.begin(), texts.end());
    return static_cast<int>(std::unique(texts.begin(), texts.end()) - texts.begin());
}

/* The ten greatest of `ranked` by number, ties in key order (the order they came in). */
std::vector<KavriMemRanked> KavriMemTopTen(std::vector<KavriMemRanked> ranked) {
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const KavriMemRanked &a, const KavriMemRanked &b) { return a.number > b.number; });
    if (ranked.size() > 10) {
        ranked.resize(10);
    }
    return ranked;
}

} // namespace

KavriMemStatistics KavriMemStatisticsOf(Kavri *kavri, const std::string &person) {
    KavriMemOptions options;
    options.person = person;
    KavriMemStatistics statistics;
    KavriMemForEachSentence(kavri, [&](const char *key, int count, XmlNode *list) {
        ++statistics.sentences;
        statistics.counted += count > 0 ? 1 : 0;
        const std::string typed = KavriMemTyped(kavri, options, key);
        statistics.said.push_back({typed, count});
        if (list != nullptr) {
            const int length = XmlLength(list);
            statistics.replies += length;
            statistics.distinct += KavriMemDistinctTexts(list);
            statistics.lists.push_back({typed, length});
        }
    });
    statistics.said = KavriMemTopTen(std::move(statistics.said));
    statistics.lists = KavriMemTopTen(std::move(statistics.lists));
    return statistics;
}

int KavriMemStats(const KavriMemOptions &options) {
    Kavri *kavri = KavriMemOpenExisting(options.memory);
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    struct stat info;
    const long long fileBytes = stat(options.memory.c_str(), &info) == 0 ? info.st_size : 0;
    const KavriMemStatistics statistics = KavriMemStatisticsOf(kavri, options.person);
    const long long sentences = statistics.sentences, counted = statistics.counted,
                    replies = statistics.replies, distinct = statistics.distinct;
    const std::vector<KavriMemRanked> &said = statistics.said, &lists = statistics.lists;
    const long long copies = replies - distinct;
    if (options.json) {
        nlohmann::ordered_json object = KavriMemStatsJson(kavri, options.person);
        object["file_bytes"] = fileBytes;
        KavriMemJsonPrint(stdout, object);
    } else {
        printf("name: %s\n", KavriShownForm(kavri->name).c_str());
        printf("file: %s, %lld bytes\n", options.memory.c_str(), fileBytes);
        printf("sentences: %lld (%lld counted)\n", sentences, counted);
        printf("reply entries: %lld (%lld distinct; compact would merge %lld copies)\n", replies,
               distinct, copies);
        printf("most said sentences:\n");
        for (const KavriMemRanked &entry : said) {
            printf("  %10lld  %s\n", entry.number, entry.sentence.c_str());
        }
        printf("longest reply lists:\n");
        for (const KavriMemRanked &entry : lists) {
            printf("  %10lld  %s\n", entry.number, entry.sentence.c_str());
        }
    }
    KavriRelease(kavri);
    return KavriMemOk;
}

int KavriMemShow(const KavriMemOptions &options) {
    Kavri *kavri = KavriMemOpenExisting(options.memory);
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    const std::string stored = KavriMemStored(kavri, options, options.operands[0]);
    char *slot = nullptr;
    const bool counted = KavriTableFind(kavri->tabSentenceOcc, stored.c_str(), &slot);
    const int count = counted ? KavriSlotToCount(slot) : 0;
    XmlNode *own = KavriStoredReplies(kavri, stored.c_str());

    // The next answer's list, made as the answer makes it, on a copy: the stored counts times
    // ten, then the replies of the similar sentences merged in.
    XmlNode *copy = own != nullptr ? XmlClone(own) : nullptr;
    if (copy != nullptr) {
        KavriRepliesMultiply(copy, 10);
    }
    XmlNode *draw = KavriRepliesAddSimilar(stored.c_str(), copy, kavri->tabSentenceReplies);
    if (draw == nullptr) {
        XmlFree(copy);
    }
    struct Chance {
        std::string reply;
        int count;
        long long weight;
    };
    std::vector<Chance> chances;
    std::vector<std::string> forgotten; /* the own replies never drawn, lent copies included */
    long long total = 0;
    if (draw != nullptr) {
        KavriChooseReplySeeded(draw, 50, 0);
        XmlNode *lastUsable = nullptr;
        for (XmlNode *reply = draw->firstChild; reply != nullptr; reply = reply->nextSibling) {
            if (KavriReplyForgotten(reply)) {
                forgotten.emplace_back(KavriReplyValue(reply));
            }
            if (!KavriReplyDrawable(reply)) {
                continue;
            }
            lastUsable = reply;
            const long long runningTotal = KavriAttributeGetLong(reply, "ur");
            XmlNode *ownReply =
                own != nullptr ? KavriRepliesGetReply(own, KavriReplyValue(reply)) : nullptr;
            chances.push_back({KavriReplyValue(reply),
                               ownReply != nullptr ? KavriReplyCount(ownReply) : 0,
                               runningTotal - total});
            total = runningTotal;
        }
        if (total == 0 && lastUsable != nullptr) {
            // Every weight is 0: the draw takes the last reply.
            chances.back().weight = 1;
            total = 1;
        }
        XmlFree(draw);
    }
    std::vector<KavriMemRanked> similar, replyTo;
    KavriBuildReplyLists(kavri);
    StrSearchTable *table = kavri->tabSentenceReplies;
    StrSearchIteratorReset(table);
    while (const char *key = StrSearchNext(table)) {
        auto *list = reinterpret_cast<XmlNode *>(table->table[table->currentPos].value);
        if (list == nullptr) {
            continue;
        }
        // As the answer's scan judges it: texts past its bound lend nothing.
        if (list->firstChild != nullptr &&
            KavriScanSimilar(key, strlen(key), stored.c_str(), stored.size())) {
            similar.push_back({KavriMemTyped(kavri, options, key), XmlLength(list)});
        }
        if (XmlNode *reply = KavriRepliesGetReply(list, stored.c_str())) {
            replyTo.push_back({KavriMemTyped(kavri, options, key), KavriReplyCount(reply)});
        }
    }
    // Replies lent by similar sentences do not make a sentence known.
    const bool known = counted || own != nullptr || !replyTo.empty();
    if (!known) {
        KavriRelease(kavri);
        return KavriMemFail("\"" + std::string(options.operands[0]) + "\" is not in " +
                            options.memory);
    }

    if (options.json) {
        nlohmann::ordered_json object;
        KavriMemJsonText(object, "sentence", options.operands[0]);
        KavriMemJsonText(object, "stored", stored);
        object["count"] = count;
        nlohmann::ordered_json &replies = object["replies"] = nlohmann::ordered_json::array();
        for (const Chance &chance : chances) {
            nlohmann::ordered_json reply;
            KavriMemJsonText(reply, "reply", KavriMemTyped(kavri, options, chance.reply));
            reply["count"] = chance.count;
            reply["weight"] = chance.weight;
            reply["chance"] = static_cast<double>(chance.weight) / static_cast<double>(total);
            replies.push_back(std::move(reply));
        }
        nlohmann::ordered_json &forgottenTexts = object["forgotten"] =
            nlohmann::ordered_json::array();
        for (const std::string &text : forgotten) {
            nlohmann::ordered_json entry;
            KavriMemJsonText(entry, "reply", KavriMemTyped(kavri, options, text));
            // A text that is not UTF-8 comes as {"reply_bytes": ...}, as everywhere else.
            forgottenTexts.push_back(entry.contains("reply") ? entry["reply"] : entry);
        }
        object["similar"] = KavriMemJsonRanked(similar, "replies");
        object["reply_to"] = KavriMemJsonRanked(replyTo, "count");
        KavriMemJsonPrint(stdout, object);
    } else {
        printf("%s\n  stored form: %s\n  count: %d\n", options.operands[0], stored.c_str(), count);
        printf("  replies in the next draw (own counts times 10, then lent ones):\n");
        if (chances.empty()) {
            printf("    none: the bot would ask to be taught\n");
        }
        for (const Chance &chance : chances) {
            printf("    %6.2f%%  %s  (own count %d, weight %lld)\n",
                   100.0 * static_cast<double>(chance.weight) / static_cast<double>(total),
                   KavriMemTyped(kavri, options, chance.reply).c_str(), chance.count,
                   chance.weight);
        }
        for (const std::string &reply : forgotten) {
            printf("          -  %s  (forgotten)\n", KavriMemTyped(kavri, options, reply).c_str());
        }
        printf("  similar sentences that lend their replies:%s\n", similar.empty() ? " none" : "");
        for (const KavriMemRanked &entry : similar) {
            printf("    %s  (%lld replies)\n", entry.sentence.c_str(), entry.number);
        }
        printf("  said in reply to:%s\n", replyTo.empty() ? " nothing" : "");
        for (const KavriMemRanked &entry : replyTo) {
            printf("    %s  (count %lld%s)\n", entry.sentence.c_str(), entry.number,
                   entry.number <= 0 ? ", forgotten" : "");
        }
    }
    KavriRelease(kavri);
    return KavriMemOk;
}

int KavriMemCheck(const KavriMemOptions &options) {
    Kavri *kavri = KavriMemOpenExisting(options.memory, KavriOpenWarnUncounted);
    if (kavri == nullptr) {
        return KavriMemFailed;
    }
    printf("%s: the memory loads (%d sentences)\n", options.memory.c_str(),
           KavriGetNumberOfSentences(kavri));
    KavriRelease(kavri);
    return KavriMemOk;
}
