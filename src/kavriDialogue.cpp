/*
 * kavriDialogue.cpp: the console program: its options, the reading of entries from standard
 * input, the "@" commands, the answers on standard output, and the save at the end.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "kavriPrivate.h"

/* ==== Operations ============================================================================ */

char *CleanEntry(const char *entry) {
    if (entry == nullptr) {
        return nullptr;
    }
    Buffer *buffer = BufferCreate(50, 50);
    for (const char *scan = entry; *scan != '\0'; ++scan) {
        if (*scan == '\b') {
            BufferTailCut(buffer, 1); // nothing happens on an empty buffer
        } else {
            BufferAddChar(buffer, static_cast<unsigned char>(*scan));
        }
    }
    char *cleaned = BufferSave(buffer);
    BufferFree(buffer);
    return cleaned;
}

namespace {

constexpr const char *KavriUsage = "Usage: kavri [-p person name][-f filename]\n";
constexpr const char *KavriHelp = "\tCommands available:\n"
                                  "\t- @write : saves KAVRI's state\n"
                                  "\t- @quit  : saves and quit\n"
                                  "\t- @person: changes the utterer name\n"
                                  "\t- @stat  : gives statistics on KAVRI's memory\n"
                                  "\t- @file  : changes the file path. Stops the reply mode\n";

/* The dialogue's own state, all owned by the dialogue. */
struct KavriDialogueState {
    Kavri *record = nullptr;
    char *strUser = nullptr;
    char *strFile = nullptr; /* while set, the bot is silent */
};

void KavriPrompt(const KavriDialogueState &state) {
    printf("%s\t", state.strUser);
    fflush(stdout);
}

/* Replaces the heap string *slot by a copy of `text`. */
void KavriReplaceString(char **slot, const char *text) {
    char *copy = KavriCopy(text);
    free(*slot);
    *slot = copy;
}

/* Runs one command (the entry starts with '@'). Returns false for "@quit". */
bool KavriCommand(KavriDialogueState &state, const char *entry) {
    const std::string_view rest(entry + 1);
    const size_t length = rest.size() + 1;
    if (rest == "write") {
        KavriSave(state.record, nullptr);
        printf("\tKAVRI saved.\n");
    } else if (rest == "quit") {
        return false;
    } else if (rest == "stat") {
        printf("\tNumber of sentences: %d\n", KavriGetNumberOfSentences(state.record));
    } else if (rest.substr(0, 6) == "person") {
        // The name starts after "@person" and one more character; "@person" alone does nothing.
        if (length >= 8) {
            const char *newName = entry + 8;
            printf("\tPerson: %s --> %s\n", state.strUser, newName);
            KavriReplaceString(&state.strUser, newName);
            free(state.strFile);
            state.strFile = nullptr;
        }
    } else if (rest.substr(0, 4) == "file") {
        // The path starts after "@file" and one more character; "@file" alone does nothing.
        if (length >= 6) {
            const char *newPath = entry + 6;
            printf("\tFile: %s\n", newPath);
            KavriReplaceString(&state.strFile, newPath);
        }
    } else if (rest == "help" || rest == "commands") {
        fputs(KavriHelp, stdout);
    }
    return true;
}

void KavriSentence(KavriDialogueState &state, const char *entry) {
    KavriAddEntry(state.record, entry, state.strUser, state.strFile);
    if (state.strFile == nullptr) {
        char *reply = KavriGetSentence(state.record, entry, state.strUser);
        printf("%s\t%s\n", state.record->name, reply);
        free(reply);
    }
}

} // namespace

int KavriDialogue(int argc, char **argv) {
    Buffer *line = BufferCreate(50, 50);
    KavriDialogueState state;
    if (KavriStderrDiscarded()) {
        KavriSetTraces(0); // nothing written there is kept: the writes are spared
    }
    // The memory file is loaded before the options are read: it is always the default one.
    state.record = KavriCreate(nullptr);
    state.strUser = KavriCopy("User");

    int option;
    while ((option = getopt(argc, argv, "p:f:")) != -1) {
        if (option == 'p') {
            KavriReplaceString(&state.strUser, optarg);
            KavriTrace("User: %s\n", state.strUser);
        } else if (option == 'f') {
            KavriReplaceString(&state.strFile, optarg);
            KavriTrace("File: %s\n", state.strFile);
        } else {
            fputs(KavriUsage, stderr);
            KavriRelease(state.record);
            free(state.strUser);
            free(state.strFile);
            BufferFree(line);
            return 1;
        }
    }

    KavriPrompt(state);
    bool goOn = true;
    while (goOn && BufferFgetsUpTo(line, stdin, '\n') != nullptr) {
        char *entry = CleanEntry(line->buf);
        if (entry[0] == '@') {
            goOn = KavriCommand(state, entry);
        } else {
            KavriSentence(state, entry);
        }
        if (goOn) {
            KavriPrompt(state);
        }
        free(entry);
    }

    KavriSave(state.record, nullptr);
    KavriKill(state.record);
    free(state.strUser);
    free(state.strFile);
    BufferFree(line);
    return 0;
}
