/*
 * kavriMain.cpp: the entry point of the kavri console chat bot. The dialogue itself is a unit of
 * the console's library (KavriDialogue), so that it is built and tested in-process.
 */
#include <fcntl.h>

#include "kavriConsole.h"

#if defined(__GLIBC__) && __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace {

/* A standard descriptor closed at start is held by a stand-in, so that no file the program opens
 * (the memory, its lock, a save's temporary file) gets its number and what is meant for that
 * stream. The stand-in is /dev/null read-only: reading it is the end of input, and writing it
 * fails as writing a closed descriptor does, so that a closed standard output is reported. */
void KavriHoldStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            // Opened on the lowest free number, this one: those below are open or just filled.
            [[maybe_unused]] const int standIn = open("/dev/null", O_RDONLY);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    KavriHoldStandardDescriptors();
#if defined(M_MXFAST)
    // The bot frees its memory in long runs of small strings (a loaded file's scaffolding, the
    // whole memory at the end). Kept in the allocator's fast bins, they are all merged again at
    // the next large request; merged as they are freed, loading and saving a 17 MB memory file
    // runs 17% faster (measured).
    mallopt(M_MXFAST, 0);
#endif
    return KavriDialogue(argc, argv);
}
