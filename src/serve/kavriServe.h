/*
 * kavriServe.h: what the units of kavri-serve share. kavri-serve keeps one memory and many
 * conversations and answers them over HTTP: kavriServeOptions.cpp (the command line),
 * kavriServeHttp.cpp (the HTTP layer on libmicrohttpd: connections, deadlines, routes, the
 * suspension of a request while its work waits), kavriServeApi.cpp (what each endpoint checks and
 * answers, in JSON), kavriServeMemory.cpp (the memory thread: the one thread that calls the
 * engine, in arrival order, in batches with one journal sync each), kavriServePage.cpp (the web
 * chat page) and kavriServe.cpp (the run: start, the stop signals, the last checkpoint).
 *
 * Threads: the HTTP layer's pool takes connections and checks requests; the memory thread alone
 * touches the store; the main thread waits for a stop signal. Exit statuses: 0 after a stop
 * signal or -h/--version, 1 when the service cannot start, 2 on a usage error.
 */
#ifndef KAVRI_KAVRI_SERVE_H
#define KAVRI_KAVRI_SERVE_H

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kavri.h"

constexpr int KavriServeOk = 0;
constexpr int KavriServeFailed = 1;
constexpr int KavriServeUsage = 2;

/* The longest request body read; a longer one is answered 413. */
constexpr size_t KavriServeBodyLimit = 64 * 1024;
/* The seconds a request may take from its first byte to its last. */
constexpr int KavriServeRequestSeconds = 10;
/* The work items waiting for the memory thread at most by default (--queue); one more is
 * answered 429. */
constexpr long long KavriServeQueueLimit = 4096;

/* The command line, read once. */
struct KavriServeOptions {
    std::string host = "127.0.0.1"; /* --listen HOST:PORT */
    int port = 8080;
    std::string memory = "kavri.xml"; /* -m, --memory */
    std::string tokenFile;            /* --token-file; empty: no token asked */
    bool isPublic = false;            /* --public */
    long long checkpointSeconds = 300;
    long long maxText = KavriScanTextBound; /* the similarity scan's bound on an entry */
    long long maxConversations = 100000;
    long long idleSeconds = 3600;
    long long queue = KavriServeQueueLimit; /* --queue N */
    std::optional<unsigned long long> seed; /* --seed N */
    bool quiet = false;
};

/* Reads the command line into *options. Returns -1 when the run goes on, else the exit status
 * of an answer given here (-h, --version: 0) or of a usage error reported on standard error. */
int KavriServeParseOptions(int argc, char **argv, KavriServeOptions *options);

/* The whole program; the exit status. */
int KavriServeMain(int argc, char **argv);

/* ==== The API (kavriServeApi.cpp) ========================================================== */

/* What a request asks the memory thread to do. */
enum class KavriServeWorkKind { Message, Forget, End, Stats, Checkpoint };

/* One piece of work for the memory thread, and the answer it leaves. `done` is called on the
 * memory thread once the answer is durable; the item must stay alive until then. */
struct KavriServeWork {
    KavriServeWorkKind kind = KavriServeWorkKind::Message;
    std::string id;
    std::optional<std::string> person;
    std::string text;
    int status = 500;
    std::string body; /* the answer's JSON; empty for 204 */
    std::function<void()> done;
};

/* An answer of the HTTP layer. */
struct KavriServeAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string allow;       /* the Allow header of a 405 */
    bool retryAfter = false; /* the Retry-After header of a 429 */
};

/* The endpoint a method and path ask for: either an answer at once (an error, the page, the
 * health check) or work for the memory thread, made from the body once it is all read. */
struct KavriServeRoute {
    std::optional<KavriServeAnswer> answer; /* set: answered without the memory thread */
    KavriServeWorkKind kind = KavriServeWorkKind::Message;
    std::string id;
    bool needsToken = true;
};
KavriServeRoute KavriServeRouteOf(std::string_view method, std::string_view path);

/* Fills `work` from the body of a request routed to `route`; an error answer (400) when the body
 * is refused. `maxText` bounds the text in bytes. */
std::optional<KavriServeAnswer> KavriServeReadBody(const KavriServeRoute &route,
                                                   std::string_view body, long long maxText,
                                                   KavriServeWork *work);

/* Null when a request whose Host and Origin headers are `host` and `origin` (null: not sent)
 * may be answered; else the 403 that refuses it: a page of another site (Origin is not this
 * service), or, when `loopback` (the service listens on a loopback address), a Host that is not
 * a loopback name. A request without Origin (a program, not a browser) passes the first check. */
std::optional<KavriServeAnswer> KavriServeCheckSite(const char *host, const char *origin,
                                                    bool loopback);

/* {"error": "<sentence>"} with `status`. */
KavriServeAnswer KavriServeError(int status, std::string_view sentence);

/* True when `id` is 1 to 64 bytes of A-Z a-z 0-9 _ . - */
bool KavriServeIdValid(std::string_view id);

/* True when the Authorization header `header` is "Bearer <token>", compared in a time that does
 * not depend on where the texts differ. */
bool KavriServeTokenMatches(std::string_view header, std::string_view token);

/* ==== The memory thread (kavriServeMemory.cpp) ============================================= */

struct KavriServeMemoryState;

/* The memory thread over an open store. */
class KavriServeMemory {
  public:
    struct Settings {
        long long checkpointSeconds = 300;
        long long maxConversations = 100000;
        long long idleSeconds = 3600;
        long long queueLimit = KavriServeQueueLimit; /* the work waiting at most */
        std::optional<unsigned long long> seed;
        bool quiet = false;
        std::string memoryPath;
    };
    /* Starts the thread on `store` (kept, not owned, until Finish). */
    KavriServeMemory(struct KavriStoreStruct *store, const Settings &settings);
    ~KavriServeMemory();
    KavriServeMemory(const KavriServeMemory &) = delete;
    KavriServeMemory &operator=(const KavriServeMemory &) = delete;

    /* Queues `work` (kept until its `done` runs); false when the queue is full or closed. */
    enum class Queued { Yes, Full, Closed };
    Queued Submit(KavriServeWork *work);
    /* Closes the queue, lets the thread handle what is queued and joins it. */
    void Finish();
    /* Counted by the HTTP layer, reported by the stats. */
    std::atomic<long long> requests{0};

  private:
    std::unique_ptr<KavriServeMemoryState> state_;
};

/* ==== The HTTP layer (kavriServeHttp.cpp) ================================================== */

struct KavriServeHttpState;

class KavriServeHttp {
  public:
    struct Settings {
        std::string host;
        int port = 0;
        std::string token; /* empty: none asked */
        bool open = false; /* --public: a non-loopback address without a token is allowed */
        long long maxText = KavriScanTextBound;
        std::string page; /* the web page, made once */
    };
    KavriServeHttp(KavriServeMemory *memory, const Settings &settings);
    ~KavriServeHttp();
    KavriServeHttp(const KavriServeHttp &) = delete;
    KavriServeHttp &operator=(const KavriServeHttp &) = delete;

    /* Binds and starts accepting; false with *error ("127.0.0.1:8080: Address already in use"). */
    bool Start(std::string *error);
    /* The address bound, as http://HOST:PORT/ */
    std::string Address() const;
    /* Stops accepting; new requests on open connections are answered 503. */
    void StopAccepting();
    /* Waits (at most `seconds`) until the answers of the work handed to the memory thread are
     * sent, then closes every connection. */
    void Stop(int seconds);

  private:
    std::unique_ptr<KavriServeHttpState> state_;
};

/* The object of `kavri-mem stats --json` for `kavri`, whose file is `path` (the file's size is
 * that of the last checkpoint). */
nlohmann::ordered_json KavriServeMemoryStats(struct KavriStruct *kavri, const std::string &path);

/* ==== The web page (kavriServePage.cpp) ==================================================== */

/* The page with the bot's name `botName` in it (escaped). */
std::string KavriServePage(std::string_view botName);

#endif
