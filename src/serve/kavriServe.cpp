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
#include <fstream>
#include <sstream>
#include <string>

#include <pthread.h>

#include "kavri.h"
#include "kavriServe.h"

namespace {

/* The seconds the answers of the work in flight get to be sent at the stop. */
constexpr int KavriServeStopSeconds = 10;

int KavriServeFail(const std::string &reason) {
    fprintf(stderr, "kavri-serve: %s\n", reason.c_str());
    return KavriServeFailed;
}

/* The token in `path`: its first line without surrounding blanks. */
bool KavriServeReadToken(const std::string &path, std::string *token, std::string *error) {
    std::ifstream file(path);
    if (!file) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::getline(file, *token);
    const size_t first = token->find_first_not_of(" \t\r");
    const size_t last = token->find_last_not_of(" \t\r");
    *token = first == std::string::npos ? std::string() : token->substr(first, last - first + 1);
    if (token->empty()) {
        *error = path + ": the token is empty";
        return false;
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
