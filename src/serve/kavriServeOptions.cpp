/*
 * kavriServeOptions.cpp: the command line of kavri-serve, read once into KavriServeOptions. A
 * number that is not a whole number in range, an address that is not HOST:PORT and an unknown
 * option are usage errors (status 2), reported in one line followed by the usage.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <getopt.h>

#include "kavriServe.h"

namespace {

// Turns the argument list into KavriServeOptions in one pass of getopt_long, checking each numeric
// value and the listen address as it is met. KavriServeParseOptions drives the pass and leaves the
// checks to KavriServeAddress and KavriServeNumber, which report failure as false and leave their
// outputs alone. The first fault ends the pass through KavriServeUsageError. Fields are filled as
// options are read, so after an early end the earlier options have already been stored. The result
// is -1 when parsing finished and the run may go on, otherwise the status to end with.
constexpr const char *KavriServeUsageText =
    "Usage: kavri-serve [options]\n"
    "  --listen HOST:PORT        the address to listen on (default 127.0.0.1:8080; port 0\n"
    "                            picks a free port)\n"
    "  -m, --memory PATH         the memory file (default kavri.xml)\n"
    "  --token-file FILE         ask every API request for Authorization: Bearer <token>\n"
    "  --public                  listen on an address that is not loopback without a token\n"
    "  --checkpoint-seconds N    save the memory every N seconds when it changed (default 300)\n"
    "  --max-text BYTES          the longest text of a message (default 65536, the similarity "
    "scan's bound)\n"
    "  --max-conversations N     conversations kept at once (default 100000)\n"
    "  --idle-seconds N          a conversation idle this long is ended (default 3600)\n"
    "  --queue N                 requests waiting for the memory at most; beyond, 429 (default\n"
    "                            4096)\n"
    "  --seed N                  reproducible draws, as kavri --seed N gives them\n"
    "  -q                        no traces on standard error\n"
    "  -h, --help                this help\n"
    "  --version                 the version\n";

// Returns the status rather than exiting, so a caller can report and leave in one return
// statement.
int KavriServeUsageError(const std::string &reason) {
    fprintf(stderr, "kavri-serve: %s\n", reason.c_str());
    fputs(KavriServeUsageText, stderr);
    return KavriServeUsage;
}

/* `text` as a whole number in [low, high], or false. */
bool KavriServeNumber(const char *text, long long low, long long high, long long *value) {
    // strtoull accepts a sign and would wrap a negative number into a huge unsigned one, so a
    // leading sign is refused first.
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') {
        return false;
    }
    // strtoull reports overflow only through errno, which it never clears on success, so an old
    // value must be wiped before the call.
    errno = 0;
    char *end = nullptr;
    const unsigned long long read = strtoull(text, &end, 10);
    // The upper bound is tested while the value is still unsigned, so the cast for the lower bound
    // cannot turn a huge number negative. With the range 1 to 100, "12x" stops at the x, "101" is
    // above the range and "0" is below it; all three are refused.
    if (errno != 0 || *end != '\0' || read > static_cast<unsigned long long>(high) ||
        static_cast<long long>(read) < low) {
        return false;
    }
    *value = static_cast<long long>(read);
    return true;
}

/* HOST:PORT, or [HOST]:PORT for an IPv6 address. */
bool KavriServeAddress(const std::string &text, std::string *host, int *port) {
    // The last colon separates the port, because an IPv6 host has colons of its own. In
    // "localhost:8080" it is at index 9, which leaves "localhost" and "8080".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string name = text.substr(0, colon);
    // "[::]:80" gives the name "[::]", stored as "::" without its brackets. Without brackets,
    // "a:b:80" leaves "a:b", which is refused because host and port cannot be told apart.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    } else if (name.find(':') != std::string::npos) {
        return false;
    }
    long long number = 0;
    // "[]:80" passes the bracket step with an empty name and is stopped here. Port 0 is allowed,
    // and host and port are written only once both are valid.
    if (name.empty() || !KavriServeNumber(text.c_str() + colon + 1, 0, 65535, &number)) {
        return false;
    }
    *host = name;
    *port = static_cast<int>(number);
    return true;
}

} // namespace

int KavriServeParseOptions(int argc, char **argv, KavriServeOptions *options) {
    enum {
        // The values start above any character code, so a long option cannot be mistaken for a
        // short one such as 'm' or 'h' in the switch.
        OptionListen = 256,
        OptionToken,
        OptionPublic,
        OptionCheckpoint,
        OptionMaxText,
        OptionMaxConversations,
        OptionIdle,
        OptionQueue,
        OptionSeed,
        OptionVersion
    };
    static const option longOptions[] = {
        {"listen", required_argument, nullptr, OptionListen},
        {"memory", required_argument, nullptr, 'm'},
        {"token-file", required_argument, nullptr, OptionToken},
        {"public", no_argument, nullptr, OptionPublic},
        {"checkpoint-seconds", required_argument, nullptr, OptionCheckpoint},
        {"max-text", required_argument, nullptr, OptionMaxText},
        {"max-conversations", required_argument, nullptr, OptionMaxConversations},
        {"idle-seconds", required_argument, nullptr, OptionIdle},
        {"queue", required_argument, nullptr, OptionQueue},
        {"seed", required_argument, nullptr, OptionSeed},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OptionVersion},
        {nullptr, 0, nullptr, 0},
    };
    // getopt keeps its position in this global, so it is set to the first argument before the
    // scan.
    optind = 1;
    opterr = 0; // reported here, in the program's own words
    int option;
    long long number = 0;
    // Reads the current optarg, so it must be called while its option is being handled. It returns
    // -1 for a good value and the usage status for a bad one.
    const auto numberOption = [&](const char *name, long long low, long long high,
                                  long long *into) {
        if (!KavriServeNumber(optarg, low, high, into)) {
            return KavriServeUsageError(std::string("--") + name + ": not a whole number from " +
                                        std::to_string(low) + " to " + std::to_string(high) + ": " +
                                        optarg);
        }
        return -1;
    };
    // The leading ':' makes getopt return ':' for a missing value instead of the '?' it gives for
    // an unknown option, so the two get different messages.
    while ((option = getopt_long(argc, argv, ":m:qh", longOptions, nullptr)) != -1) {
        int answer = -1;
        switch (option) {
        case OptionListen:
            if (!KavriServeAddress(optarg, &options->host, &options->port)) {
                return KavriServeUsageError(std::string("--listen: not HOST:PORT: ") + optarg);
            }
            break;
        case 'm':
            options->memory = optarg;
            break;
        case OptionToken:
            options->tokenFile = optarg;
            break;
        case OptionPublic:
            options->isPublic = true;
            break;
        case OptionCheckpoint:
            answer = numberOption("checkpoint-seconds", 1, INT_MAX, &options->checkpointSeconds);
            break;
        case OptionMaxText:
            answer = numberOption("max-text", 1, INT_MAX, &options->maxText);
            break;
        case OptionMaxConversations:
            answer = numberOption("max-conversations", 1, INT_MAX, &options->maxConversations);
            break;
        case OptionIdle:
            answer = numberOption("idle-seconds", 1, INT_MAX, &options->idleSeconds);
            break;
        case OptionQueue:
            answer = numberOption("queue", 1, INT_MAX, &options->queue);
            break;
        case OptionSeed:
            // The helper writes a signed number, so the seed passes through `number`; the limit
            // LLONG_MAX keeps the cast exact.
            answer = numberOption("seed", 0, LLONG_MAX, &number);
            options->seed = static_cast<unsigned long long>(number);
            break;
        case 'q':
            options->quiet = true;
            break;
        case 'h':
            fputs(KavriServeUsageText, stdout);
            // Output is buffered, so a write that fails, on a full disk for example, may show only
            // at the flush.
            return fflush(stdout) == 0 ? KavriServeOk : KavriServeFailed;
        case OptionVersion:
            printf("kavri-serve %s\n", KAVRI_VERSION);
            return fflush(stdout) == 0 ? KavriServeOk : KavriServeFailed;
        case ':':
            return KavriServeUsageError(std::string("option needs a value: ") + argv[optind - 1]);
        default:
            return KavriServeUsageError(std::string("unknown option: ") + argv[optind - 1]);
        }
        if (answer != -1) {
            return answer;
        }
    }
    // getopt leaves optind at the first operand. None is accepted, so a memory file has to be
    // named with -m.
    if (optind < argc) {
        return KavriServeUsageError(std::string("unexpected operand: ") + argv[optind]);
    }
    return -1;
}
