/*
 * kavriConsole.h: the kavri console program: the dialogue on the standard streams and the line
 * editor it reads a terminal with. kavriMain.cpp is its entry point; the dialogue is a library
 * unit of its own so that tests and fuzzers can run it in-process.
 */
#ifndef KAVRI_KAVRI_CONSOLE_H
#define KAVRI_KAVRI_CONSOLE_H

#include "kavriPrivate.h"

/* The whole console program: options, dialogue on the standard streams, save. Returns the exit
 * status: 0; 1 after a command-line error, a failed last save or a failed standard input or
 * output; 128 + the signal's number when SIGINT, SIGTERM, SIGHUP or SIGPIPE ended the run (after
 * its save), 129 also when the terminal was closed before its SIGHUP came.
 * The program ends when it returns, so the memory is left to the system then rather than released
 * record by record; builds with the address sanitizer release it. */
int KavriDialogue(int argc, char **argv);

/* ==== Line editor (kavriLineEditor.cpp) ===================================================== */

/* Entries read on a terminal with line editing and a history kept between runs. */
typedef struct KavriLineEditor KavriLineEditor;
/* A line editor on the standard streams, its history loaded; null when standard input or
 * standard output is not a terminal. A read ends (as interrupted) once `wakeDescriptor` is
 * readable; -1 for none. Close it with KavriLineEditorClose. */
KavriLineEditor *KavriLineEditorOpen(int wakeDescriptor);
/* Reads one line after `prompt`: the line without its line end, lent until the next call; null
 * at the end of input (Ctrl-D on an empty line) and when a signal interrupted the read. */
const char *KavriLineEditorRead(KavriLineEditor *editor, const char *prompt);
/* Adds `entry` (copied) to the history; an empty entry is not kept. */
void KavriLineEditorRemember(KavriLineEditor *editor, const char *entry);
/* Writes the history file (a failure is one warning on standard error) and releases the editor;
 * null is a no-op. */
void KavriLineEditorClose(KavriLineEditor *editor);

#endif
