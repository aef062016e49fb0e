/*
 * kavriServe.cpp: the run of kavri-serve. It reads the options and the token, opens the memory
 * with its lock and journal, starts the memory thread and then the HTTP layer, says where it
 * listens, and waits for SIGTERM, SIGINT or SIGHUP: it then stops accepting, lets the work in
 * flight be answered, checkpoints and exits 0. It exits 1 with one line when it cannot start.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavri.h"
#include "kavriServe.h"

namespace {

/* The seconds the answers of the work in flight get to be sent at the stop. */
constexpr int KavriServeStopSeconds = 10;

int KavriServeFail(const std::string &reason) {
    fprintf(stderr, "kavri-serve: %s\n", reason.c_str());
    return KavriServeFailed;
}

/* The longest token file read; a token is a line, not a document. */
constexpr size_t KavriServeTokenLimit = 4096;

/* The token in `path`: its first line without surrounding blanks. Refused with *error: a file
 * that cannot be read or is not a regular file, an empty token, one longer than 4 KiB, or one
 * holding a byte that an Authorization header cannot carry (it could never match). A file that
 * other users may read is taken, with a warning on standard error. */
bool KavriServeReadToken(const std::string &path, std::string *token, std::string *error) {
    // Not blocking: a FIFO named by mistake must not hang the start.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) {
        *error = path + ": " + strerror(errno);
        if (descriptor >= 0) {
            close(descriptor);
        }
        return false;
    }
    std::string read(KavriServeTokenLimit + 1, '\0');
    ssize_t got = -1;
    if (S_ISREG(info.st_mode)) {
        got = ::read(descriptor, read.data(), read.size());
    }
    const int readErrno = errno;
    close(descriptor);
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    if (got < 0) {
        *error = path + ": " + strerror(readErrno);
        return false;
    }
    read.resize(static_cast<size_t>(got));
    const size_t end = read.find('\n');
    if (end == std::string::npos && read.size() > KavriServeTokenLimit) {
        *error = path + ": the token is longer than 4 KiB";
        return false;
    }
    const std::string line = read.substr(0, end);
    const size_t first = line.find_first_not_of(" \t\r");
    const size_t last = line.find_last_not_of(" \t\r");
    *token = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    if (token->empty()) {
        *error = path + ": the token is empty";
        return false;
    }
    for (const char byte : *token) {
        if (static_cast<unsigned char>(byte) < 0x20 || static_cast<unsigned char>(byte) > 0x7e) {
            *error = path + ": the token holds a byte that is not printable ASCII";
            return false;
        }
    }
    if ((info.st_mode & S_IROTH) != 0) {
        fprintf(stderr,
                "kavri-serve: %s: other users of this machine can read the token "
                "(chmod o-r %s)\n",
                path.c_str(), path.c_str());
    }
    return true;
}

} // namespace

int KavriServeMain(int argc, char **argv) {
    KavriServeOptions options;
    if (const int answer = KavriServeParseOptions(argc, argv, &options); answer != -1) {
        return answer;
    }
    KavriSetProgramName("kavri-serve");
    if (options.quiet) {
        KavriSetTraces(0);
    }
    std::string token;
    std::string error;
    if (!options.tokenFile.empty() && !KavriServeReadToken(options.tokenFile, &token, &error)) {
        return KavriServeFail(error);
    }
    // The stop signals are taken by this thread alone, with sigwait; every thread started
    // from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stopSignals, signo);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN); // a client gone away is an error on its connection only

    const KavriStoreOptions storeOptions = {.journal = 1, .programName = "kavri-serve"};
    char *openError = nullptr;
    KavriStore *store = KavriStoreOpen(options.memory.c_str(), &storeOptions, &openError);
    if (store == nullptr) {
        const std::string reason = openError != nullptr ? openError : options.memory;
        free(openError);
        return KavriServeFail(reason);
    }
    const Kavri *kavri = KavriStoreMemory(store);
    const std::string page = KavriServePage(kavri->name != nullptr ? kavri->name : "KAVRI");

    int status = KavriServeOk;
    {
        KavriServeMemory memory(store, {.checkpointSeconds = options.checkpointSeconds,
                                        .maxConversations = options.maxConversations,
                                        .idleSeconds = options.idleSeconds,
                                        .queueLimit = options.queue,
                                        .seed = options.seed,
                                        .quiet = options.quiet,
                                        .memoryPath = options.memory});
        KavriServeHttp http(&memory, {.host = options.host,
                                      .port = options.port,
                                      .token = token,
                                      .open = options.isPublic,
                                      .maxText = options.maxText,
                                      .page = page});
        if (!http.Start(&error)) {
            status = KavriServeFail(error);
        } else {
            printf("listening on %s\n", http.Address().c_str());
            fflush(stdout);
            int signo = 0;
            sigwait(&stopSignals, &signo);
            if (!options.quiet) {
                fprintf(stderr, "kavri-serve: %s: stopping\n", strsignal(signo));
            }
        }
        http.StopAccepting();
        memory.Finish();
        http.Stop(KavriServeStopSeconds);
    }
    char *closeError = nullptr;
    if (KavriStoreClose(store, &closeError) != 0) {
        const std::string reason = closeError != nullptr ? closeError : "the last checkpoint";
        free(closeError);
        return KavriServeFail(reason);
    }
    return status;
}
