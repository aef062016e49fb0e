/*
 * kavriSave.cpp: the writing of the memory file. The record is written as one line of XML, the
 * sentences in key order, each with its count and its stored reply list, onto the library's
 * durable stream, so that a failed or interrupted save leaves the old file whole.
 *
 * The file is the XML text of a "kavri" element holding "name" and "mem", one "sentence" of
 * "value", "occ" and "replies" per sentence. That tree is never built: the fixed markup, the
 * sentences and their counts go onto the stream as text, and each stored list is written in its
 * place by the tree writer, lent rather than copied.
 */
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>

#include "Except.h"
#include "SeltoFile.h"
#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

void KavriSaveText(SeltoFile *out, const char *text) {
    SeltoFileWrite(out, text, strlen(text));
}

/* Writes the memory's XML text and the final line end onto `out`. */
void KavriSaveWrite(Kavri *kavri, SeltoFile *out) {
    StrSearchTable *occurrences = kavri->tabSentenceOcc;
    KavriSaveText(out, "<kavri><name>");
    KavriSaveText(out, kavri->name != nullptr ? kavri->name : "");
    KavriSaveText(out, "</name><mem>");
    StrSearchIteratorReset(occurrences);
    while (const char *key = StrSearchNext(occurrences)) {
        // The "%d" text of the count, without a formatted-output call per sentence.
        char count[16];
        const int value = KavriSlotToCount(occurrences->table[occurrences->currentPos].value);
        const char *countEnd = std::to_chars(count, count + sizeof count, value).ptr;
        KavriSaveText(out, "<sentence><value>");
        KavriSaveText(out, key);
        KavriSaveText(out, "</value><occ>");
        SeltoFileWrite(out, count, static_cast<size_t>(countEnd - count));
        KavriSaveText(out, "</occ>");
        XmlSeltoFilePrint(KavriStoredReplies(kavri, key), out);
        KavriSaveText(out, "</sentence>");
    }
    KavriSaveText(out, "</mem></kavri>\n");
}

} // namespace

/* ==== Operations ============================================================================ */

int KavriSaveUnless(Kavri *kavri, const char *configFileName, const volatile sig_atomic_t *stop) {
    KavriAssert(kavri != nullptr);
    const char *fileName = configFileName != nullptr ? configFileName : KavriDefaultFile;
    KavriTrace("KavriSave() BEGINS --------\n");
    SeltoFile *out = SeltoFileOpen(fileName);
    if (out == nullptr && errno == ENOMEM) {
        // Reported as every allocation of the engine is; should the error action return,
        // nothing is written and the file keeps the last save.
        ExceptSetError("Kavri", "MA", "memory allocation failed", "", "", 2);
        return -1;
    }
    if (out != nullptr) {
        KavriSaveWrite(kavri, out);
    }
    // The stop signals wait while the last look at `stop` and the commit are made: a signal
    // either abandons the save or comes once the new file is in place, never halfway.
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, signo);
    }
    sigprocmask(SIG_BLOCK, &stops, &previous);
    int error = 0;
    bool abandoned = false;
    if (out == nullptr) {
        error = errno;
    } else if (stop != nullptr && *stop != 0) {
        SeltoFileAbandon(out);
        abandoned = true;
    } else {
        error = SeltoFileCommit(out);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        // The old file stays as it was; the caller decides whether the run goes on.
        fprintf(stderr, "%s: %s: %s\n", KavriProgramName(), fileName, strerror(error));
    }
    KavriTrace("KavriSave() ENDS --------\n");
    return abandoned ? 1 : error == 0 ? 0 : -1;
}

int KavriSave(Kavri *kavri, const char *configFileName) {
    return KavriSaveUnless(kavri, configFileName, nullptr) == 0 ? 0 : -1;
}
