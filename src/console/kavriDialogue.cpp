/*
 * kavriDialogue.cpp: the console program: its options, the reading of entries from standard
 * input (through the line editor on a terminal), the "@" commands, the answers on standard
 * output, the stop signals, and the save at the end. A run ends with status 0, 1 after a
 * command-line error, a failed last save or a failed standard input or output, and 128 + the
 * signal's number after a stop signal (129 too when the terminal is closed under the run).
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include "kavriConsole.h"

namespace {

/* ==== Options =============================================================================== */

constexpr const char *KavriUsage =
    "Usage: kavri [-p person name][-f filename][-q][--seed N][-h|--help][--version]\n";
constexpr const char *KavriOptionsHelp =
    "  -p name      the person's name, shown in the prompt (default: User)\n"
    "  -f filename  silent mode: every line of standard input is learned, nothing is\n"
    "               answered; filename only names the lesson in the traces\n"
    "  -q           no traces on standard error (error reports are still written)\n"
    "  --seed N     reproducible answers: the draw of the k-th answer is seeded from N and k\n"
    "  -h, --help   this help\n"
    "  --version    the version\n";
constexpr const char *KavriHelp = "\tCommands available:\n"
                                  "\t- @write : saves KAVRI's state\n"
                                  "\t- @quit  : saves and quit\n"
                                  "\t- @person: changes the utterer name\n"
                                  "\t- @stat  : gives statistics on KAVRI's memory\n"
                                  "\t- @file  : changes the file path. Stops the reply mode\n"
                                  "\t- @forget: takes the last answer back\n"
                                  "\t- @help, @commands: shows this list\n";

constexpr const char *KavriOptionLetters = "p:f:qh";
constexpr option KavriLongOptions[] = {{"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {"seed", required_argument, nullptr, 'S'},
                                       {nullptr, 0, nullptr, 0}};

/* ==== Standard output ======================================================================= */

void KavriReportOutputFailure(int error) {
    fprintf(stderr, "kavri: standard output: %s\n", strerror(error));
}

/* Flushes standard output at the end of a run that wrote only there; 0, or 1 after a failure. */
int KavriOutputEnd() {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        KavriReportOutputFailure(errno);
        return 1;
    }
    return 0;
}

/* The options that act before the memory is loaded: -q turns the traces off before the load
 * writes any, and -h, --help and --version answer without loading or saving anything. Returns
 * the exit status of such an answer, or -1 when the run goes on; the options are read again,
 * in order, after the load. An unknown option before -h or --version wins, as it would then.
 * An argument that is no option (`kavri lessons.txt`) is refused here, before the memory is
 * touched; -h and --version still answer, as they do whatever else the line holds. */
int KavriEarlyOptions(int argc, char **argv) {
    opterr = 0; // the reading after the load writes the diagnostics
    int answer = 0;
    bool unknown = false;
    int option;
    while ((option = getopt_long(argc, argv, KavriOptionLetters, KavriLongOptions, nullptr)) !=
           -1) {
        if (option == 'q') {
            KavriSetTraces(0);
        } else if ((option == 'h' || option == 'V') && answer == 0 && !unknown) {
            answer = option;
        } else if (option == '?') {
            unknown = true;
        }
    }
    const char *stray = optind < argc ? argv[optind] : nullptr; // the operands are last now
    optind = 0; // the next getopt_long starts the scan afresh
    opterr = 1;
    if (answer == 0 && stray != nullptr) {
        fprintf(stderr,
                "kavri: unexpected argument \"%s\" (the lines are read from standard input)\n",
                stray);
        fputs(KavriUsage, stderr);
        return 1;
    }
    if (answer == 'h') {
        fputs(KavriUsage, stdout);
        fputs(KavriOptionsHelp, stdout);
        fputs(KavriHelp, stdout);
        return KavriOutputEnd();
    }
    if (answer == 'V') {
        printf("kavri %s\n", KAVRI_VERSION);
        return KavriOutputEnd();
    }
    return -1;
}

/* ==== Stop signals ========================================================================== */
/*
 * SIGINT, SIGTERM, SIGHUP and SIGPIPE end the run as the end of input does. The handler only
 * notes the signal; the dialogue sees it when a read returns and before the next one, and no
 * read started after the signal may block. Reading plain lines, a blocked read is interrupted
 * (the handlers are installed without SA_RESTART), and the handler puts an empty input over
 * standard input, so that a read which starts later ends at once. The line editor's input is
 * left alone (it must put the terminal back); the handler makes a wake-up pipe readable instead,
 * on which the editor waits together with the terminal.
 */

volatile sig_atomic_t KavriStopSignal = 0;
int KavriStopInput = -1;         /* /dev/null for the handler to put over standard input, or -1 */
int KavriStopWake[2] = {-1, -1}; /* the wake-up pipe of the line editor, or -1 */

constexpr int KavriStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void KavriOnStopSignal(int signo) {
    const int saved = errno;
    if (KavriStopSignal == 0) {
        KavriStopSignal = signo;
    }
    KavriRequestStop(); // an answer being computed gives up; the save still runs whole
    if (KavriStopInput >= 0) {
        dup2(KavriStopInput, STDIN_FILENO);
    }
    if (KavriStopWake[1] >= 0) {
        [[maybe_unused]] const ssize_t wrote = write(KavriStopWake[1], "!", 1);
    }
    errno = saved;
}

sigset_t KavriStopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : KavriStopSignals) {
        sigaddset(&set, signo);
    }
    return set;
}

/* The stop signals caught for one dialogue: the handlers go in when it is made (`terminal`:
 * entries are read with the line editor), and the handlers and descriptors from before come back
 * when it goes, so that a program may hold several dialogues in turn. */
class KavriStopSignalsCaught {
  public:
    explicit KavriStopSignalsCaught(bool terminal) {
        KavriStopSignal = 0;
        KavriClearStop();
        if (!terminal) {
            KavriStopInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
        } else if (pipe2(KavriStopWake, O_CLOEXEC | O_NONBLOCK) != 0) {
            KavriStopWake[0] = KavriStopWake[1] = -1; // then only a read in progress is interrupted
        }
        struct sigaction action {};
        action.sa_handler = KavriOnStopSignal;
        action.sa_mask = KavriStopSignalSet();
        action.sa_flags = 0;
        // A save past the file-size limit fails with EFBIG and is reported, instead of killing
        // the run.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousFileSize_);
        for (size_t index = 0; index < std::size(KavriStopSignals); ++index) {
            const int signo = KavriStopSignals[index];
            // A signal that whoever started the program ignores (nohup, a background job) stays
            // so.
            installed_[index] = sigaction(signo, nullptr, &previous_[index]) == 0 &&
                                previous_[index].sa_handler != SIG_IGN &&
                                sigaction(signo, &action, nullptr) == 0;
        }
    }
    ~KavriStopSignalsCaught() {
        for (size_t index = 0; index < std::size(KavriStopSignals); ++index) {
            if (installed_[index]) {
                sigaction(KavriStopSignals[index], &previous_[index], nullptr);
            }
        }
        sigaction(SIGXFSZ, &previousFileSize_, nullptr);
        for (int *descriptor : {&KavriStopInput, &KavriStopWake[0], &KavriStopWake[1]}) {
            if (*descriptor >= 0) {
                close(*descriptor);
                *descriptor = -1;
            }
        }
    }
    KavriStopSignalsCaught(const KavriStopSignalsCaught &) = delete;
    KavriStopSignalsCaught &operator=(const KavriStopSignalsCaught &) = delete;

  private:
    struct sigaction previous_[std::size(KavriStopSignals)]{};
    bool installed_[std::size(KavriStopSignals)]{};
    struct sigaction previousFileSize_ {};
};

/* The checkpoint (the save and a fresh journal), with the stop signals held until it is done: a
 * signal never cuts it short, and is seen as soon as it returns. 0, or -1 with the reason
 * reported. */
int KavriSaveWhole(KavriStore *store) {
    const sigset_t stops = KavriStopSignalSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stops, &previous);
    char *error = nullptr;
    const int saved = KavriStoreCheckpoint(store, &error);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (saved != 0 && !KavriStoreSaveReported(store)) {
        fprintf(stderr, "kavri: %s\n", error != nullptr ? error : "the memory could not be saved");
    }
    free(error);
    return saved;
}

/* Reads the decimal seed of --seed; false for anything else. */
bool KavriSeedRead(const char *text, unsigned long long *seed) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    *seed = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

/* ==== The dialogue ========================================================================== */

/* The dialogue's own state, all owned by the dialogue. */
struct KavriDialogueState {
    KavriStore *store = nullptr; /* the memory, its lock and its journal */
    Kavri *record = nullptr;     /* the store's memory, for its name and counts */
    /* The person, the silent mode's file and the last answer are the lesson's, which decides
     * what each line does to the memory (KavriLessonLine); the dialogue frees the two names. */
    KavriLesson lesson;
    char *&strUser = lesson.person;
    char *&strFile = lesson.file;      /* while set, the bot is silent */
    KavriLineEditor *editor = nullptr; /* reading on a terminal, else null */
    bool outputFailed = false;         /* reported once; the run then ends with status 1 */
    bool inputFailed = false;          /* a read of standard input failed: reported, status 1 */
    bool seeded = false;               /* --seed: the draws come from `seed` and the step */
    /* Standard output is the null device: the prompt is not flushed before each read (a system
     * call per line of a piped corpus, for no reader). */
    bool outputDiscarded = KavriDiscarded(STDOUT_FILENO);
    unsigned long long seed = 0;
    unsigned long long answered = 0; /* the answers drawn so far */
};

/* True when the terminal the dialogue talks to has been closed (hung up): its reads then find
 * the end of input and its writes fail, whether or not SIGHUP has come yet. */
bool KavriTerminalHungUp(const KavriDialogueState &state) {
    if (state.editor == nullptr) {
        return false;
    }
    pollfd terminal[2] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}};
    return poll(terminal, 2, 0) > 0 && ((terminal[0].revents | terminal[1].revents) & POLLHUP) != 0;
}

/* A closed terminal ends the run as the SIGHUP it brings does, even when its end of input or a
 * failed write is seen before the signal comes (or the signal never comes: the shell that gets
 * it need not pass it on). Returns true when the terminal was closed. */
bool KavriNoteHangUp(const KavriDialogueState &state) {
    if (!KavriTerminalHungUp(state)) {
        return false;
    }
    if (KavriStopSignal == 0) {
        KavriStopSignal = SIGHUP;
    }
    return true;
}

/* Notes a failed write to standard output, reported the first time only. Once a stop signal
 * came the run is ending anyway, and an interrupted or broken write is its doing. */
void KavriOutputFailed(KavriDialogueState &state, int error) {
    if (state.outputFailed || KavriStopSignal != 0 || KavriNoteHangUp(state)) {
        return;
    }
    state.outputFailed = true;
    KavriReportOutputFailure(error);
}

/* Writes on standard output (printf format), noting a failure. */
__attribute__((format(printf, 2, 3))) void KavriShow(KavriDialogueState &state, const char *format,
                                                     ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = vprintf(format, arguments);
    va_end(arguments);
    if (written < 0) {
        KavriOutputFailed(state, errno);
    }
}

/* Writes an answer line: the bot's name, a tab, the answer (as shown). The name is held as the
 * file holds it, escaped: it is shown as the answers are. */
void KavriShowAnswer(KavriDialogueState &state, const char *shown) {
    KavriShow(state, "%s\t%s\n", KavriShownForm(state.record->name).c_str(), shown);
}

void KavriOutputFlush(KavriDialogueState &state) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        KavriOutputFailed(state, errno);
    }
}

/* Replaces the heap string *slot by a copy of `text`. */
void KavriReplaceString(char **slot, const char *text) {
    char *copy = KavriCopy(text);
    free(*slot);
    *slot = copy;
}

/* Writes the prompt and reads the next line: the line (lent until the next read) and its length
 * in *length (a NUL byte may be part of it), or null at the end of input, after a failed read
 * (reported) and once a stop signal came. */
const char *KavriReadLine(KavriDialogueState &state, Buffer *line, size_t *length) {
    if (KavriStopSignal != 0) {
        return nullptr;
    }
    const char *text;
    if (state.editor != nullptr) {
        const std::string prompt = std::string(state.strUser) + '\t';
        text = KavriLineEditorRead(state.editor, prompt.c_str());
        *length = text != nullptr ? strlen(text) : 0;
        if (text == nullptr && KavriStopSignal == 0 && !KavriNoteHangUp(state)) {
            KavriShow(state, "\n"); // the shell's prompt starts on a line of its own
        }
    } else {
        KavriShow(state, "%s\t", state.strUser);
        if (!state.outputDiscarded) {
            KavriOutputFlush(state);
        }
        errno = 0;
        text = BufferFgetsUpTo(line, stdin, '\n');
        *length = text != nullptr ? static_cast<size_t>(line->length) : 0;
        // A read that fails (standard input a directory, or open for writing only) is no end of
        // input: it is reported, and the run ends as at the end, with status 1.
        if (text == nullptr && ferror(stdin) && KavriStopSignal == 0) {
            const int error = errno != 0 ? errno : EIO;
            fprintf(stderr, "kavri: standard input: %s\n", strerror(error));
            state.inputFailed = true;
        }
    }
    // A signal ends the run before the next entry: the line it came during is not handled, as
    // a terminal drops the line that Ctrl-C interrupts.
    return KavriStopSignal != 0 ? nullptr : text;
}

/* Runs a command that changes nothing in the memory: @write, @stat, @help and @commands (the
 * others are the lesson's, and any other "@" line does nothing). */
void KavriCommand(KavriDialogueState &state, const char *entry) {
    const std::string_view rest(entry + 1);
    if (rest == "write") {
        // The reason of a failed save is on standard error; the dialogue goes on either way.
        KavriShow(state,
                  KavriSaveWhole(state.store) == 0 ? "\tKAVRI saved.\n" : "\tKAVRI not saved.\n");
    } else if (rest == "stat") {
        KavriShow(state, "\tNumber of sentences: %d\n", KavriGetNumberOfSentences(state.record));
    } else if (rest == "help" || rest == "commands") {
        KavriShow(state, "%s", KavriHelp);
    }
}

/* Makes the steps so far durable, before their answer is shown. A step refused (`error` set) or
 * a failed sync is reported; the dialogue goes on, as it did before it kept a journal: what was
 * learned is in the next save. False when the step was refused. */
bool KavriJournalSynced(KavriDialogueState &state, char *error) {
    const bool refused = error != nullptr;
    if (refused || KavriStoreSync(state.store, &error) != 0) {
        fprintf(stderr, "kavri: %s\n", error != nullptr ? error : "the journal cannot be written");
        free(error);
    }
    return !refused;
}

/* A sentence of the console's conversation, the lesson's person speaking: learned in silence
 * while a file is set, otherwise learned and answered, the answer shown once the journal holds
 * the line. */
void KavriSentence(KavriDialogueState &state, const char *entry) {
    char *error = nullptr;
    if (state.strFile != nullptr) {
        if (KavriStoreLearn(state.store, KavriConsoleConversation, state.strUser, entry, &error) !=
            0) {
            KavriJournalSynced(state, error);
        }
        return;
    }
    ++state.answered;
    const unsigned long long seed =
        state.seeded ? KavriStepSeed(state.seed, state.answered) : KavriClockSeed();
    char *answer = KavriStoreMessage(state.store, KavriConsoleConversation, state.strUser, entry,
                                     seed, nullptr, &error);
    if (KavriJournalSynced(state, error)) {
        KavriShowAnswer(state, answer);
    }
    free(answer);
}

/* @forget: the conversation's last answer taken back (not while silent), once it is durable. */
void KavriForget(KavriDialogueState &state) {
    char *shown = nullptr;
    char *error = nullptr;
    const int forgot = state.strFile == nullptr
                           ? KavriStoreForget(state.store, KavriConsoleConversation, &shown, &error)
                           : 0;
    if (forgot != 0) {
        KavriJournalSynced(state, error);
    }
    if (shown != nullptr) {
        KavriShow(state, "\tForgotten: %s\n", shown);
        free(shown);
    } else {
        KavriShow(state, "\tNothing to forget.\n");
    }
}

/* Takes one entry: what it does to the memory is the lesson's, what it shows the dialogue's. The
 * steps that change the memory (sentences and @forget) go through the store and its journal,
 * with the lesson's person and silence; the lesson reads the other commands. Returns false for
 * "@quit". */
bool KavriEntry(KavriDialogueState &state, const char *entry) {
    if (entry[0] != '@') {
        KavriSentence(state, entry);
        return true;
    }
    if (strcmp(entry, "@forget") == 0) {
        KavriForget(state);
        return true;
    }
    const std::string before = entry[0] == '@' ? state.strUser : ""; // @person shows the old name
    char *shown = nullptr;
    switch (KavriLessonLine(state.record, state.lesson, entry, &shown)) {
    case KavriLessonStep::Learned:
        break;
    case KavriLessonStep::Answered:
        KavriShowAnswer(state, KavriShownForm(shown).c_str());
        break;
    case KavriLessonStep::Person:
        KavriShow(state, "\tPerson: %s --> %s\n", before.c_str(), state.strUser);
        break;
    case KavriLessonStep::File:
        KavriShow(state, "\tFile: %s\n", state.strFile);
        break;
    case KavriLessonStep::Forgot:
        if (shown != nullptr) {
            KavriShow(state, "\tForgotten: %s\n", KavriShownForm(shown).c_str());
        } else {
            KavriShow(state, "\tNothing to forget.\n");
        }
        break;
    case KavriLessonStep::Quit:
        return false;
    case KavriLessonStep::Command:
        KavriCommand(state, entry);
        break;
    }
    free(shown);
    return true;
}

} // namespace

int KavriDialogue(int argc, char **argv) {
    if (const int answered = KavriEarlyOptions(argc, argv); answered >= 0) {
        return answered;
    }
    const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    const KavriStopSignalsCaught stopSignals(terminal);
    if (KavriDiscarded(STDERR_FILENO)) {
        KavriSetTraces(0); // nothing written there is kept: the writes are spared
    }

    // The memory file is locked and loaded before the options are read: it is always the
    // default one. A memory in use or refused ends the run before anything is touched.
    // A journal left by a killed run is replayed here, before anything else happens.
    char *refusal = nullptr;
    const KavriStoreOptions options = {1, "kavri"};
    KavriStore *store = KavriStoreOpen(nullptr, &options, &refusal);
    if (store == nullptr) {
        fprintf(stderr, "kavri: %s\n", refusal != nullptr ? refusal : "cannot load the memory");
        free(refusal);
        return 1;
    }
    Buffer *line = BufferCreate(50, 50);
    KavriDialogueState state;
    state.store = store;
    state.record = KavriStoreMemory(store);
    state.strUser = KavriCopy("User");

    int option;
    while ((option = getopt_long(argc, argv, KavriOptionLetters, KavriLongOptions, nullptr)) !=
           -1) {
        if (option == 'p') {
            KavriReplaceString(&state.strUser, optarg);
            KavriTrace("User: %s\n", state.strUser);
        } else if (option == 'f') {
            KavriReplaceString(&state.strFile, optarg);
            KavriTrace("File: %s\n", state.strFile);
        } else if (option == 'S' && KavriSeedRead(optarg, &state.seed)) {
            state.seeded = true;
        } else if (option != 'q') {
            fputs(KavriUsage, stderr);
            KavriStoreClose(state.store, nullptr);
            free(state.strUser);
            free(state.strFile);
            BufferFree(line);
            return 1;
        }
    }

    if (state.strFile != nullptr && isatty(STDIN_FILENO) != 0) {
        // Said even with -q: typing at the keyboard is then seldom what was meant.
        fprintf(stderr,
                "kavri: -f %s names the lesson for the traces only; the lines to learn are read "
                "from standard input (kavri -f %s < %s, or kavri-mem learn %s)\n",
                state.strFile, state.strFile, state.strFile, state.strFile);
    }
    if (terminal) {
        state.editor = KavriLineEditorOpen(KavriStopWake[0]);
    }
    bool goOn = true;
    while (goOn) {
        size_t length = 0;
        const char *text = KavriReadLine(state, line, &length);
        if (text == nullptr) {
            break;
        }
        char *entry = KavriCleanEntrySized(text, length);
        if (state.editor != nullptr) {
            KavriLineEditorRemember(state.editor, entry);
        }
        goOn = KavriEntry(state, entry);
        free(entry);
    }

    // The conversation ends with the run: the last save leaves no journal behind.
    KavriStoreEnd(state.store, KavriConsoleConversation, nullptr);
    const int saved = KavriSaveWhole(state.store);
    KavriStoreCloseAtExit(state.store);
    KavriLineEditorClose(state.editor);
    free(state.strUser);
    free(state.strFile);
    BufferFree(line);
    KavriOutputFlush(state);
    if (saved != 0) {
        return 1;
    }
    if (KavriStopSignal != 0) {
        return 128 + KavriStopSignal;
    }
    return state.inputFailed || state.outputFailed ? 1 : 0;
}
