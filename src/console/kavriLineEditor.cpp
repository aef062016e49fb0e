/*
 * kavriLineEditor.cpp: the reading of entries on a terminal, with line editing and a history kept
 * between runs (libedit). The dialogue uses it only when standard input and standard output are
 * both terminals; otherwise entries are read as plain lines of standard input.
 *
 * libedit's own signal handling stays off: the dialogue's handlers catch Ctrl-C and the other
 * stop signals and make a wake-up descriptor readable. The editor reads the terminal through its
 * own function, which waits on the terminal and that descriptor together, so a stop signal ends
 * the read wherever it came (before the wait or during it): the read comes back as "no line",
 * the terminal already put back as it was.
 */
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavriConsole.h"

/* ==== Types ================================================================================= */

struct KavriLineEditor {
    EditLine *edit = nullptr;
    History *history = nullptr;
    std::string prompt;
    std::string line;        /* the last line read, without its line end */
    std::string historyPath; /* empty when there is no place for the history */
    int wake = -1;           /* readable once a stop signal came, or -1 */
    bool warned = false;     /* the one warning about the history was written */
};

/* ==== Private helpers ======================================================================= */

namespace {

constexpr int KavriHistoryEntries = 1000;

char *KavriLineEditorPrompt(EditLine *edit) {
    void *data = nullptr;
    el_get(edit, EL_CLIENTDATA, &data);
    return static_cast<KavriLineEditor *>(data)->prompt.data();
}

/* Reads one character of the terminal for the line editor: 1 and the character, 0 at the end
 * of input, -1 with errno EINTR once the wake-up descriptor is readable (or with the error). A
 * byte that is no character of the terminal's encoding is taken as the character of its value. */
int KavriLineEditorGetChar(EditLine *edit, wchar_t *character) {
    void *data = nullptr;
    el_get(edit, EL_CLIENTDATA, &data);
    const int wake = static_cast<KavriLineEditor *>(data)->wake;
    mbstate_t state{};
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(watched, wake >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue; // the handler has made the wake-up descriptor readable, if it is ours
            }
            return -1;
        }
        if (wake >= 0 && watched[1].revents != 0) {
            errno = EINTR;
            return -1;
        }
        char byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return -1;
        }
        const size_t length = mbrtowc(character, &byte, 1, &state);
        if (length == static_cast<size_t>(-2)) {
            continue; // the character goes on in the next byte
        }
        if (length == static_cast<size_t>(-1)) {
            *character = static_cast<unsigned char>(byte);
        }
        return 1;
    }
}

/* `prompt` with each tab turned into the blanks up to the next tab stop (every 8 columns), as a
 * terminal shows it: the line editor draws the prompt itself and gives a tab no width. */
std::string KavriPromptExpanded(const char *prompt) {
    std::string expanded;
    size_t column = 0;
    mbstate_t state{};
    for (const char *scan = prompt; *scan != '\0';) {
        if (*scan == '\t') {
            do {
                expanded.push_back(' ');
            } while (++column % 8 != 0);
            ++scan;
            continue;
        }
        wchar_t character;
        size_t length = mbrtowc(&character, scan, strlen(scan), &state);
        int width = 1;
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
            length = 1; // a byte of no character of the terminal's encoding: one column
            state = mbstate_t{};
        } else {
            width = std::max(wcwidth(character), 0);
        }
        expanded.append(scan, length);
        column += static_cast<size_t>(width);
        scan += length;
    }
    return expanded;
}

/* Whether the locale's encoding is ASCII, as the C and POSIX locales' is. */
bool KavriLocaleIsAscii() {
    const std::string_view codeset = nl_langinfo(CODESET);
    return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
}

/* The history is a convenience: whatever goes wrong with it is said once and the run goes on. */
void KavriHistoryWarn(KavriLineEditor &editor, const std::string &path, const char *reason) {
    if (!editor.warned) {
        fprintf(stderr, "kavri: warning: %s: %s; the history is not kept\n", path.c_str(), reason);
        editor.warned = true;
    }
}

/* The directory of the history: $XDG_STATE_HOME/kavri, else ~/.local/state/kavri; empty when
 * there is no home. A relative XDG_STATE_HOME is ignored, as the base directory rules say. */
std::string KavriHistoryDirectory() {
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/kavri";
    }
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd *user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    return home != nullptr && home[0] != '\0' ? std::string(home) + "/.local/state/kavri" : "";
}

/* Makes `directory` and the directories above it that are missing (mode 0700); 0 or an errno. */
int KavriMakeDirectories(const std::string &directory) {
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

void KavriHistoryLoad(KavriLineEditor &editor) {
    const std::string directory = KavriHistoryDirectory();
    if (directory.empty()) {
        KavriHistoryWarn(editor, "~/.local/state/kavri/history", "no home directory");
        return;
    }
    editor.historyPath = directory + "/history";
    FILE *file = fopen(editor.historyPath.c_str(), "r");
    if (file == nullptr) {
        if (errno != ENOENT) {
            KavriHistoryWarn(editor, editor.historyPath, strerror(errno));
        }
        return;
    }
    fclose(file);
    HistEvent event;
    if (history(editor.history, &event, H_LOAD, editor.historyPath.c_str()) < 0) {
        KavriHistoryWarn(editor, editor.historyPath, "not a history file");
    }
}

/* Writes the history into a new file (mode 0600) that replaces the old one only once whole. */
void KavriHistorySave(KavriLineEditor &editor) {
    if (editor.historyPath.empty()) {
        return;
    }
    const std::string &path = editor.historyPath;
    const int madeError = KavriMakeDirectories(path.substr(0, path.rfind('/')));
    if (madeError != 0) {
        KavriHistoryWarn(editor, path, strerror(madeError));
        return;
    }
    std::string temporary = path + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data()); // mode 0600
    FILE *file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
    int error = 0;
    if (file == nullptr) {
        error = errno;
        if (descriptor >= 0) {
            close(descriptor);
        }
    } else {
        HistEvent event;
        const bool written = history(editor.history, &event, H_SAVE_FP, file) >= 0;
        if (!written || ferror(file)) {
            error = errno != 0 ? errno : EIO;
        }
        if (fclose(file) != 0 && error == 0) {
            error = errno;
        }
        if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        if (descriptor >= 0) {
            unlink(temporary.c_str());
        }
        KavriHistoryWarn(editor, path, strerror(error));
    }
}

} // namespace

/* ==== Operations ============================================================================ */

KavriLineEditor *KavriLineEditorOpen(int wakeDescriptor) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return nullptr;
    }
    // The terminal's encoding, so that a character typed in several bytes is edited as one.
    // Where the environment names none, or the C locale, the editor would take the encoding for
    // ASCII and drop every byte above 127 typed: UTF-8 then, which nearly every terminal speaks
    // (left as it is where the system has no C.UTF-8).
    if (setlocale(LC_CTYPE, "") == nullptr || KavriLocaleIsAscii()) {
        setlocale(LC_CTYPE, "C.UTF-8");
    }
    auto *editor = new (std::nothrow) KavriLineEditor;
    if (editor == nullptr) {
        return nullptr;
    }
    editor->wake = wakeDescriptor;
    editor->edit = el_init("kavri", stdin, stdout, stderr);
    editor->history = history_init();
    if (editor->edit == nullptr || editor->history == nullptr) {
        KavriLineEditorClose(editor);
        return nullptr;
    }
    HistEvent event;
    history(editor->history, &event, H_SETSIZE, KavriHistoryEntries);
    el_set(editor->edit, EL_CLIENTDATA, editor);
    el_set(editor->edit, EL_EDITOR, "emacs");
    el_set(editor->edit, EL_SIGNAL, 0);
    el_set(editor->edit, EL_PROMPT, KavriLineEditorPrompt);
    el_set(editor->edit, EL_GETCFN, KavriLineEditorGetChar);
    el_set(editor->edit, EL_HIST, history, editor->history);
    // Ctrl-R searches the history backwards; Ctrl-Left and Ctrl-Right move by words.
    el_set(editor->edit, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    el_set(editor->edit, EL_BIND, "\\e[1;5D", "ed-prev-word", nullptr);
    el_set(editor->edit, EL_BIND, "\\e[1;5C", "em-next-word", nullptr);
    el_source(editor->edit, nullptr); // the person's ~/.editrc, if any, has the last word
    KavriHistoryLoad(*editor);
    return editor;
}

const char *KavriLineEditorRead(KavriLineEditor *editor, const char *prompt) {
    KavriAssert(editor != nullptr && prompt != nullptr);
    editor->prompt = KavriPromptExpanded(prompt);
    el_resize(editor->edit); // the terminal may have changed size since the last line
    int count = 0;
    const char *text = el_gets(editor->edit, &count);
    if (text == nullptr || count <= 0) {
        return nullptr;
    }
    editor->line.assign(text, static_cast<size_t>(count));
    if (editor->line.back() == '\n') {
        editor->line.pop_back();
    }
    return editor->line.c_str();
}

void KavriLineEditorRemember(KavriLineEditor *editor, const char *entry) {
    KavriAssert(editor != nullptr && entry != nullptr);
    if (entry[0] != '\0') {
        HistEvent event;
        history(editor->history, &event, H_ENTER, entry);
    }
}

void KavriLineEditorClose(KavriLineEditor *editor) {
    if (editor == nullptr) {
        return;
    }
    if (editor->edit != nullptr && editor->history != nullptr) {
        KavriHistorySave(*editor);
    }
    if (editor->edit != nullptr) {
        el_end(editor->edit);
    }
    if (editor->history != nullptr) {
        history_end(editor->history);
    }
    delete editor;
}
