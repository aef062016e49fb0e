/*
 * kavriMain.cpp: the entry point of the kavri console chat bot. The dialogue itself is a unit of
 * the console's library (KavriDialogue), so that it is built and tested in-process.
 */
#include "kavriConsole.h"

#if defined(__GLIBC__) && __has_include(<malloc.h>)
#include <malloc.h>
#endif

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
