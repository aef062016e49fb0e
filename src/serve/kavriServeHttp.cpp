/*
 * kavriServeHttp.cpp: the HTTP layer of kavri-serve on libmicrohttpd: its internal thread pool
 * on epoll takes the connections; a request is routed and checked on those threads, and the work
 * it asks for is handed to the memory thread while its connection is suspended, so that no pool
 * thread ever waits for the memory. The memory thread resumes the connection once the answer is
 * durable, and the pool sends it.
 *
 * Deadlines: besides the library's idle timeout, every connection is watched by a sweeper that
 * drops a request not complete 10 s after it could begin (the accept, or the end of the previous
 * answer on a kept-alive connection), so a client that trickles a byte every two seconds is
 * dropped too. A request whose work is with the memory thread is not watched.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include "kavriServe.h"

using KavriServeClock = std::chrono::steady_clock;

namespace {

/* Pool threads: the handlers only check and copy, so a few serve thousands of connections. */
constexpr unsigned KavriServePoolThreads = 4;
/* The connections kept open at most (bounded again by the descriptors the process may open). */
constexpr long KavriServeConnectionLimit = 16384;

/* One connection, watched by the sweeper. */
struct KavriServeConnection {
    MHD_Connection *connection = nullptr;
    int descriptor = -1;
    KavriServeClock::time_point since = KavriServeClock::now(); /* when its request could begin */
    bool handedOver = false; /* its request's work is with the memory thread */
    bool dropped = false;
};

/* One request, from its first call to its completion. */
struct KavriServeRequest {
    KavriServeRoute route;
    std::string body;
    bool tooLarge = false;
    bool handedOver = false;
    bool retryAfter = false;                   /* refused by a full queue */
    std::optional<KavriServeAnswer> immediate; /* answered without the memory thread */
    KavriServeWork work;
    KavriServeConnection *connection = nullptr;
};

} // namespace

/* ==== State ================================================================================ */

struct KavriServeHttpState {
    KavriServeMemory *memory = nullptr;
    KavriServeHttp::Settings settings;
    MHD_Daemon *daemon = nullptr;
    int listenSocket = -1;
    bool loopback = false; /* listening on a loopback address */
    std::string address;
    std::atomic<bool> stopping{false};
    std::atomic<long long> handedOver{0}; /* requests whose answer is not yet sent */

    std::mutex mutex; /* guards connections and sweeping */
    std::condition_variable sweepWake;
    std::unordered_set<KavriServeConnection *> connections;
    bool sweeping = true;
    std::thread sweeper;

    void Sweep();
    MHD_Result Access(MHD_Connection *connection, const char *url, const char *method,
                      const char *upload, size_t *uploadSize, void **context);
    MHD_Result Answer(MHD_Connection *connection, const KavriServeAnswer &answer);
};

/* ==== Private helpers ====================================================================== */

namespace {

bool KavriServeLoopback(const sockaddr *address) {
    if (address->sa_family == AF_INET) {
        const auto *inet = reinterpret_cast<const sockaddr_in *>(address);
        return (ntohl(inet->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto *inet6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return IN6_IS_ADDR_LOOPBACK(&inet6->sin6_addr) != 0;
    }
    return false;
}

std::string KavriServeAddressText(const sockaddr_storage &address) {
    char host[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (address.ss_family == AF_INET6) {
        const auto *inet6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &inet6->sin6_addr, host, sizeof host);
        port = ntohs(inet6->sin6_port);
        return "http://[" + std::string(host) + "]:" + std::to_string(port) + "/";
    }
    const auto *inet = reinterpret_cast<const sockaddr_in *>(&address);
    inet_ntop(AF_INET, &inet->sin_addr, host, sizeof host);
    port = ntohs(inet->sin_port);
    return "http://" + std::string(host) + ":" + std::to_string(port) + "/";
}

/* The descriptors the process may open, raised to the hard limit so that thousands of
 * connections fit. */
long KavriServeDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? KavriServeConnectionLimit
                                           : static_cast<long>(limit.rlim_cur);
}

void KavriServeLog(void *, const char *format, va_list arguments) {
    // The library's reports (a client that went away, a bad request line) are the clients'
    // business, not the service's: kept out of standard error.
    (void)format;
    (void)arguments;
}

void KavriServeNotifyConnection(void *closure, MHD_Connection *connection, void **socketContext,
                                MHD_ConnectionNotificationCode code) {
    auto *state = static_cast<KavriServeHttpState *>(closure);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *watched = new KavriServeConnection;
        watched->connection = connection;
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        watched->descriptor = info != nullptr ? info->connect_fd : -1;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->connections.insert(watched);
        *socketContext = watched;
        return;
    }
    auto *watched = static_cast<KavriServeConnection *>(*socketContext);
    if (watched != nullptr) {
        // The library closes the descriptor after this returns: under the lock, the sweeper
        // never shuts down a descriptor number that a new connection took.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->connections.erase(watched);
        delete watched;
        *socketContext = nullptr;
    }
}

void KavriServeCompleted(void *closure, MHD_Connection *, void **context,
                         MHD_RequestTerminationCode) {
    auto *state = static_cast<KavriServeHttpState *>(closure);
    auto *request = static_cast<KavriServeRequest *>(*context);
    if (request == nullptr) {
        return;
    }
    if (request->connection != nullptr) {
        std::lock_guard<std::mutex> lock(state->mutex);
        request->connection->since = KavriServeClock::now();
        request->connection->handedOver = false;
    }
    if (request->handedOver) {
        state->handedOver.fetch_sub(1);
    }
    delete request;
    *context = nullptr;
}

MHD_Result KavriServeAccess(void *closure, MHD_Connection *connection, const char *url,
                            const char *method, const char *, const char *upload,
                            size_t *uploadSize, void **context) {
    auto *state = static_cast<KavriServeHttpState *>(closure);
    try {
        return state->Access(connection, url, method, upload, uploadSize, context);
    } catch (const std::exception &) {
        return MHD_NO; // out of memory: the connection is closed, the service goes on
    }
}

} // namespace

/* ==== Requests ============================================================================= */

MHD_Result KavriServeHttpState::Answer(MHD_Connection *connection, const KavriServeAnswer &answer) {
    MHD_Response *response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char *>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    if (answer.status != 204) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    }
    if (!answer.allow.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, answer.allow.c_str());
    }
    if (answer.retryAfter) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
    }
    if (answer.status == 401) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    }
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (answer.contentType.rfind("text/html", 0) == 0) {
        // The page is whole in itself: it may load nothing and talk only to this service.
        MHD_add_response_header(response, "Content-Security-Policy",
                                "default-src 'none'; script-src 'unsafe-inline'; style-src "
                                "'unsafe-inline'; connect-src 'self'; base-uri 'none'");
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result KavriServeHttpState::Access(MHD_Connection *connection, const char *url,
                                       const char *method, const char *upload, size_t *uploadSize,
                                       void **context) {
    auto *request = static_cast<KavriServeRequest *>(*context);
    if (request == nullptr) { // the headers are in: route and check before any body is read
        memory->requests.fetch_add(1);
        request = new KavriServeRequest;
        *context = request;
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        request->connection =
            info != nullptr ? static_cast<KavriServeConnection *>(info->socket_context) : nullptr;
        // An answer queued before the final call closes the connection; they wait for it, but
        // for a body announced too long, which is not read at all.
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr && strtoull(length, nullptr, 10) > KavriServeBodyLimit) {
            return Answer(connection, KavriServeError(413, "The request is longer than 64 KiB."));
        }
        if (stopping.load()) {
            request->immediate = KavriServeError(503, "The service is stopping.");
            return MHD_YES;
        }
        if (std::optional<KavriServeAnswer> refused = KavriServeCheckSite(
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST),
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin"), loopback)) {
            request->immediate = std::move(refused);
            return MHD_YES;
        }
        request->route = KavriServeRouteOf(method, url);
        KavriServeRoute &route = request->route;
        if (route.needsToken && !settings.token.empty()) {
            const char *header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                             MHD_HTTP_HEADER_AUTHORIZATION);
            if (header == nullptr || !KavriServeTokenMatches(header, settings.token)) {
                request->immediate = KavriServeError(
                    401, "This service needs its token: send \"Authorization: Bearer <token>\".");
                return MHD_YES;
            }
        }
        if (route.answer) {
            request->immediate = std::move(route.answer);
            if (request->immediate->contentType.rfind("text/html", 0) == 0) {
                request->immediate->body = settings.page;
            }
        }
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        if (request->body.size() + *uploadSize > KavriServeBodyLimit) {
            request->tooLarge = true; // the rest is read and dropped
        } else {
            request->body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (request->handedOver) { // resumed: the answer is durable
        KavriServeAnswer answer;
        answer.status = request->work.status;
        answer.body = std::move(request->work.body);
        answer.retryAfter = request->retryAfter;
        return Answer(connection, answer);
    }
    if (request->immediate) {
        return Answer(connection, *request->immediate);
    }
    if (request->tooLarge) {
        return Answer(connection, KavriServeError(413, "The request is longer than 64 KiB."));
    }
    if (std::optional<KavriServeAnswer> refused =
            KavriServeReadBody(request->route, request->body, settings.maxText, &request->work)) {
        return Answer(connection, *refused);
    }
    // Counted before the stop is looked at, as Stop marks the stop before it waits for the count
    // to fall to 0: either this request sees the stop and suspends nothing, or the stop waits for
    // its answer. A connection still suspended when the library stops ends the process.
    handedOver.fetch_add(1);
    if (stopping.load()) {
        handedOver.fetch_sub(1);
        return Answer(connection, KavriServeError(503, "The service is stopping."));
    }
    request->work.done = [connection] { MHD_resume_connection(connection); };
    // Suspended before the work is queued: the memory thread may resume it at once.
    request->handedOver = true;
    if (request->connection != nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        request->connection->handedOver = true;
    }
    MHD_suspend_connection(connection);
    const KavriServeMemory::Queued queued = memory->Submit(&request->work);
    if (queued != KavriServeMemory::Queued::Yes) {
        request->work.status = queued == KavriServeMemory::Queued::Full ? 429 : 503;
        KavriServeAnswer refusal =
            queued == KavriServeMemory::Queued::Full
                ? KavriServeError(429, "The service is busy; try again in a second.")
                : KavriServeError(503, "The service is stopping.");
        request->work.body = refusal.body;
        request->retryAfter = queued == KavriServeMemory::Queued::Full;
        MHD_resume_connection(connection);
    }
    return MHD_YES;
}

/* Drops every watched request that is not complete within its deadline. Shutting the socket
 * down (not closing it) lets the library see the end and close the connection on its own
 * thread. */
void KavriServeHttpState::Sweep() {
    std::unique_lock<std::mutex> lock(mutex);
    while (sweeping) {
        sweepWake.wait_for(lock, std::chrono::milliseconds(250));
        const auto oldest = KavriServeClock::now() - std::chrono::seconds(KavriServeRequestSeconds);
        for (KavriServeConnection *watched : connections) {
            if (!watched->handedOver && !watched->dropped && watched->since < oldest &&
                watched->descriptor >= 0) {
                shutdown(watched->descriptor, SHUT_RDWR);
                watched->dropped = true;
            }
        }
    }
}

/* ==== Operations =========================================================================== */

KavriServeHttp::KavriServeHttp(KavriServeMemory *memory, const Settings &settings)
    : state_(std::make_unique<KavriServeHttpState>()) {
    state_->memory = memory;
    state_->settings = settings;
}

KavriServeHttp::~KavriServeHttp() {
    Stop(0);
}

bool KavriServeHttp::Start(std::string *error) {
    KavriServeHttpState &state = *state_;
    const std::string named =
        (state.settings.host.find(':') != std::string::npos ? "[" + state.settings.host + "]"
                                                            : state.settings.host) +
        ":" + std::to_string(state.settings.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(state.settings.port);
    const int looked = getaddrinfo(state.settings.host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0) {
        *error = named + ": " + gai_strerror(looked);
        return false;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> release(found, freeaddrinfo);
    state.loopback = KavriServeLoopback(found->ai_addr);
    if (!state.loopback && state.settings.token.empty() && !state.settings.open) {
        *error = named + ": not a loopback address, and no --token-file: anyone could teach "
                         "the bot (give --public to allow it)";
        return false;
    }
    const int listening = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (listening < 0 || setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listening, found->ai_addr, found->ai_addrlen) != 0 || listen(listening, 1024) != 0) {
        *error = named + ": " + strerror(errno);
        if (listening >= 0) {
            close(listening);
        }
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    getsockname(listening, reinterpret_cast<sockaddr *>(&bound), &boundSize);
    state.address = KavriServeAddressText(bound);
    state.listenSocket = listening;

    const long connections =
        std::clamp(KavriServeDescriptors() - 64, 16L, KavriServeConnectionLimit);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_ERROR_LOG;
    if (found->ai_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    state.daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, KavriServeAccess, &state, MHD_OPTION_LISTEN_SOCKET, listening,
        MHD_OPTION_THREAD_POOL_SIZE, KavriServePoolThreads, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(connections), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(KavriServeRequestSeconds), MHD_OPTION_NOTIFY_COMPLETED,
        KavriServeCompleted, &state, MHD_OPTION_NOTIFY_CONNECTION, KavriServeNotifyConnection,
        &state, MHD_OPTION_EXTERNAL_LOGGER, KavriServeLog, &state, MHD_OPTION_END);
    if (state.daemon == nullptr) {
        *error = named + ": the HTTP server cannot start";
        close(listening);
        state.listenSocket = -1;
        return false;
    }
    state.sweeper = std::thread([&state] { state.Sweep(); });
    return true;
}

std::string KavriServeHttp::Address() const {
    return state_->address;
}

void KavriServeHttp::StopAccepting() {
    KavriServeHttpState &state = *state_;
    state.stopping.store(true);
    if (state.daemon != nullptr && state.listenSocket >= 0) {
        MHD_quiesce_daemon(state.daemon);
        close(state.listenSocket);
        state.listenSocket = -1;
    }
}

void KavriServeHttp::Stop(int seconds) {
    KavriServeHttpState &state = *state_;
    if (state.daemon == nullptr) {
        return;
    }
    StopAccepting();
    const auto limit = KavriServeClock::now() + std::chrono::seconds(seconds);
    while (state.handedOver.load() > 0 && KavriServeClock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    MHD_stop_daemon(state.daemon);
    state.daemon = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.sweeping = false;
    }
    state.sweepWake.notify_one();
    if (state.sweeper.joinable()) {
        state.sweeper.join();
    }
}
