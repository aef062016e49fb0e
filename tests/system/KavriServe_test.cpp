/*
 * Black-box tests of kavri-serve: the service is started on a free port in a scratch directory
 * and used as its clients would, over sockets: the API and its answers, every error status (none
 * of which changes the memory), the token, the refusals at start, keep-alive, a thousand open
 * connections, slow and hostile clients, the stop signals, and SIGKILL at random moments under
 * load and during checkpoints, after which every answered message is in the memory and the
 * memory is the one the same messages give without the kill.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpClient.h"
#include "KavriProcess.h"

namespace {

using nlohmann::json;

/* A running kavri-serve: started on 127.0.0.1 with a free port, its output in files. */
class ServeProcess {
  public:
    ServeProcess(const std::string &work, const std::string &io, std::vector<std::string> args,
                 bool listenAnywhere = true) {
        if (listenAnywhere) {
            args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
        }
        // The two names are fixed, so services that share an io directory also share these files:
        // read what one has written before starting the next.
        outPath_ = io + "/serve.out";
        errPath_ = io + "/serve.err";
        const ChildSetup setup = {.binary = KAVRI_SERVE_BINARY,
                                  .args = args,
                                  .work = work,
                                  .inputFile = "/dev/null",
                                  .outputPath = outPath_,
                                  .errorPath = errPath_};
        pid_ = StartChild(setup);
    }
    // A test that returns early on a failed assertion must leave no service behind holding its
    // port and lock. The pid is checked first because kill() with -1 would signal every process
    // the user may reach, and `ended_` because the pid of a finished child may already belong to
    // another process.
    ~ServeProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    // A copy would own the same pid, and two destructors would kill and wait for one child.
    ServeProcess(const ServeProcess &) = delete;
    ServeProcess &operator=(const ServeProcess &) = delete;

    /* Waits for the "listening on" line (up to a minute) and reads the port from it. */
    bool Listening(const std::string &host = "127.0.0.1") {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string mark = "listening on http://" + host + ":";
        for (;;) {
            const std::string out = Out();
            const size_t at = out.find(mark);
            if (at != std::string::npos && out.find("/\n", at) != std::string::npos) {
                port_ = atoi(out.c_str() + at + mark.size());
                return true;
            }
            // A service that refuses to start never prints the line, so its end stops the wait at
            // once instead of after the full minute. Keeping `end_` and setting `ended_` lets a
            // later Wait() report the same end without waiting for the child again.
            if (ChildEnded(pid_, &end_)) {
                ended_ = true;
                return false;
            }
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int Port() const { return port_; }
    std::string Out() const { return ReadWholeFile(outPath_); }
    std::string Err() const { return ReadWholeFile(errPath_); }
    // This does not look at `ended_`, so it belongs before Wait(): once the child has been waited
    // for, its pid may be given to another process.
    void Signal(int signo) { kill(pid_, signo); }
    /* The exit status, or 1000 + the signal that ended it. */
    int Wait() {
        // Only the first call waits; later ones, and the destructor, use the stored end.
        if (!ended_) {
            end_ = WaitChild(pid_, 120);
            ended_ = true;
        }
        // Exit statuses reach no higher than 255, so the two ranges cannot meet: a child ended by
        // SIGKILL, signal 9, gives 1009.
        return end_.signal != 0 ? 1000 + end_.signal : end_.status;
    }
    int Stop() {
        Signal(SIGTERM);
        return Wait();
    }

  private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    // Stays 0 until Listening() has found the line.
    int port_ = 0;
    // Once true, `end_` holds the result and the pid must no longer be signalled or waited for.
    bool ended_ = false;
    ChildEnd end_{};
};

/* Texts whose replies have several choices, so that the draws matter. */
std::string Lesson(int i) {
    // The text depends on `i` alone, so a run can be repeated from the number of its messages. The
    // row starts again after five: 0 and 5 both give "hello". `i` must not be negative.
    static const char *words[] = {"hello", "how are you", "fine", "and you", "good"};
    return words[i % 5];
}

// dump() writes the quotes and escapes, so a line break in `text` travels as valid JSON and it is
// the service that has to judge it. It throws on text that is not UTF-8, so such a body has to be
// written by hand.
std::string MessageBody(const std::string &text) {
    return json{{"text", text}}.dump();
}

/* POSTs `text` to conversation `id`; the parsed answer, or null when the status was not 200. */
json Say(int port, const std::string &id, const std::string &text) {
    const HttpAnswer answer =
        HttpAsk(port, "POST", "/v1/conversations/" + id + "/messages", MessageBody(text));
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // ending the test by a throw. The null for other statuses can still be indexed:
    // Say(...)["taught"] is then null, and a comparison with true fails normally.
    return answer.status == 200 ? json::parse(answer.body, nullptr, false) : json();
}

/* The files a run may leave that are neither the memory, its lock nor its journal. */
std::vector<std::string> LeftOver(const std::string &directory) {
    std::vector<std::string> names;
    for (const std::string &name : KavriTemporaryFiles(directory)) {
        if (name != "kavri.xml.journal") {
            names.push_back(name);
        }
    }
    return names;
}

/* `count` connections open at once to `port` (the descriptor limit raised for them); fewer when
 * one could not be opened. */
std::vector<std::unique_ptr<HttpConnection>> OpenConnections(int port, int count) {
    // More than a thousand sockets can exceed the usual soft limit on descriptors, which a process
    // may raise up to its hard limit without privileges. The raised limit stays for the rest of
    // the test program; a service already running keeps its own.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::unique_ptr<HttpConnection>> connections;
    for (int i = 0; i < count; ++i) {
        auto connection = std::make_unique<HttpConnection>(port);
        // The first failure ends the loop, so callers must compare the size of the result with the
        // number they asked for.
        if (!connection->Connected()) {
            break;
        }
        connections.push_back(std::move(connection));
    }
    return connections;
}

// Fixture for tests against a live service. Start() gives the test sole ownership of the process,
// so a service the test does not stop is killed when its pointer goes out of scope.
class KavriServe : public KavriSystemTest {
  protected:
    /* Starts the service with `args` (after --listen 127.0.0.1:0 -q) and waits until it listens. */
    std::unique_ptr<ServeProcess> Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "-q");
        auto serve = std::make_unique<ServeProcess>(work, io, args);
        // An ASSERT cannot be used in a function that returns a value. After a failure here the
        // test goes on with port 0, and its requests fail in turn.
        EXPECT_TRUE(serve->Listening()) << serve->Err();
        return serve;
    }
};

/* ==== The API ============================================================================== */

TEST_F(KavriServe, ConversationsTeachAnswerForgetAndEnd) {
    auto serve = Start();
    const int port = serve->Port();
    // In an empty memory nothing has ever followed "Hello", so there is no reply to give. The next
    // line of the same conversation, "Hi there", becomes the reply to it, which the other
    // conversation then receives.
    json first = Say(port, "ann", "Hello");
    EXPECT_EQ(first,
              json({{"answer", "I have no reply to that. Please teach me."}, {"taught", true}}));
    EXPECT_EQ(Say(port, "ann", "Hi there")["taught"], true);
    // What one conversation taught, another is answered with.
    EXPECT_EQ(Say(port, "bob", "Hello"), json({{"answer", "Hi there"}, {"taught", false}}));
    HttpAnswer forgot = HttpAsk(port, "POST", "/v1/conversations/bob/forget");
    EXPECT_EQ(forgot.status, 200);
    EXPECT_EQ(forgot.Header("content-type"), "application/json");
    EXPECT_EQ(json::parse(forgot.body), json({{"forgotten", "Hi there"}}));
    // The first call took back the only answer bob had been given, so a second one finds nothing
    // to forget and says so with null, still as a normal answer.
    forgot = HttpAsk(port, "POST", "/v1/conversations/bob/forget");
    EXPECT_EQ(json::parse(forgot.body), json({{"forgotten", nullptr}}));

    const HttpAnswer ended = HttpAsk(port, "DELETE", "/v1/conversations/ann");
    EXPECT_EQ(ended.status, 204);
    EXPECT_EQ(ended.body, "");
    const HttpAnswer stats = HttpAsk(port, "GET", "/v1/stats");
    ASSERT_EQ(stats.status, 200);
    const json statsObject = json::parse(stats.body);
    EXPECT_EQ(statsObject["name"], "KAVRI");
    // Two conversations were opened and ann's was ended, which leaves bob's.
    EXPECT_EQ(statsObject["conversations"], 1);
    // Three messages, two forgets, the DELETE and this request for the stats itself make seven; a
    // request added above changes the number.
    EXPECT_EQ(statsObject["requests"], 7);
    // kavri-mem stats --json's object, and the service's own figures.
    for (const char *field : {"sentences", "counted_sentences", "reply_entries", "top_sentences",
                              "file_bytes", "journal_bytes", "uptime_seconds"}) {
        EXPECT_TRUE(statsObject.contains(field)) << field;
    }
    const HttpAnswer saved = HttpAsk(port, "POST", "/v1/checkpoint");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(json::parse(saved.body), json({{"saved", true}}));
    // Forgetting took "Hi there" away as an answer to "Hello", but the sentence itself stays in
    // the memory.
    EXPECT_NE(ReadWholeFile(memory).find("<value>Hi there</value>"), std::string::npos);
    // Meanwhile kavri-mem reads the last checkpoint and may not change the memory.
    const ProgramRun shown = RunProgram(KAVRI_MEM_BINARY, {"show", "Hello"}, "", work, io);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // "Hello" was said once by ann and once by bob.
    EXPECT_NE(shown.out.find("count: 2"), std::string::npos) << shown.out;
    const ProgramRun compacted = RunProgram(KAVRI_MEM_BINARY, {"compact"}, "", work, io);
    EXPECT_EQ(compacted.status, 1);
    // The text is compared only up to the opening bracket because the process number behind it
    // differs from run to run.
    EXPECT_NE(compacted.err.find("kavri.xml is in use by kavri-serve (process "), std::string::npos)
        << compacted.err;

    const HttpAnswer head = HttpAsk(port, "HEAD", "/v1/stats");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-type"), "application/json");
    EXPECT_EQ(head.body, "");
    const HttpAnswer health = HttpAsk(port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    EXPECT_EQ(serve->Stop(), 0);
    EXPECT_TRUE(LeftOver(work).empty());
    // access() gives -1 when the file is not there: a clean stop takes its lock file away.
    EXPECT_EQ(access((memory + ".lock").c_str(), F_OK), -1);
}

TEST_F(KavriServe, ThePersonIsKeptForTheConversation) {
    auto serve = Start();
    const int port = serve->Port();
    HttpAnswer named = HttpAsk(port, "POST", "/v1/conversations/c1/messages",
                               json{{"text", "I am Ann"}, {"person", "Ann"}}.dump());
    EXPECT_EQ(named.status, 200);
    EXPECT_FALSE(Say(port, "c1", "Ann again").is_null());     // still Ann without "person"
    EXPECT_FALSE(Say(port, "c2", "Ann elsewhere").is_null()); // another conversation: User
    // An id of 64 characters is the longest accepted; the error cases below try 65 and are
    // refused.
    EXPECT_FALSE(Say(port, std::string(64, 'L'), "The longest id").is_null());
    EXPECT_EQ(serve->Stop(), 0);
    // The name of the current person is stored as @user@. "Ann again" shows that the name outlived
    // the request that gave it, while "Ann elsewhere" keeps the literal name because conversation
    // c2 was never told of Ann.
    const std::string saved = ReadWholeFile(memory);
    EXPECT_NE(saved.find("<value>I am @user@</value>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<value>@user@ again</value>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<value>Ann elsewhere</value>"), std::string::npos) << saved;
}

TEST_F(KavriServe, ThePageIsWholeInItself) {
    // The apostrophe makes the name a test of two things: that the page takes it from the memory,
    // and that it is escaped for HTML, as &#39; in the heading.
    WriteWholeFile(memory, "<kavri><name>O'Hara</name><mem></mem></kavri>\n");
    auto serve = Start();
    const HttpAnswer page = HttpAsk(serve->Port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<h1 id=\"name\">O&#39;Hara</h1>"), std::string::npos);
    for (const char *part : {"Forget that answer", "aria-live", "<label for=\"text\">",
                             "localStorage", "<label for=\"token\">", "role=\"alert\""}) {
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    }
    // Nothing is fetched from elsewhere.
    for (const char *part : {"http://", "https://", "src=", "<link"}) {
        EXPECT_EQ(page.body.find(part), std::string::npos) << part;
    }
    const HttpAnswer head = HttpAsk(serve->Port(), "HEAD", "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

TEST_F(KavriServe, OneConversationLeavesTheMemoryTheConsoleLeaves) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) {
        // The step of 7 modulo 11 gives 0, 7, 3, 10, 6 and so on, hence "hello", "fine", "and
        // you", "hello", "how are you". "hello" is thus followed by different lines and its
        // replies have to be drawn. Every fourth line, from the first on, also carries the
        // person's name.
        lines.push_back(Lesson(i * 7 % 11) + (i % 4 == 0 ? " Ann" : ""));
    }
    std::string input;
    for (const std::string &line : lines) {
        input += line + "\n";
    }
    // Both programs save to kavri.xml in their working directory, so the console run needs a
    // directory of its own.
    const std::string console = work + "/console";
    ASSERT_EQ(mkdir(console.c_str(), 0700), 0);
    const ProgramRun run =
        RunProgram(KAVRI_BINARY, {"-q", "-p", "Ann", "--seed", "11"}, input, console, io);
    ASSERT_EQ(run.status, 0) << run.err;

    // The seed and the person must be those of the console run: with another seed the draws
    // differ, and with them the two memories.
    auto serve = Start({"--seed", "11"});
    for (const std::string &line : lines) {
        const HttpAnswer answer = HttpAsk(serve->Port(), "POST", "/v1/conversations/solo/messages",
                                          json{{"text", line}, {"person", "Ann"}}.dump());
        ASSERT_EQ(answer.status, 200) << line;
    }
    // The service is stopped before the file is read, so that its last checkpoint is in it.
    EXPECT_EQ(serve->Stop(), 0);
    const std::string served = ReadWholeFile(memory);
    EXPECT_EQ(served, ReadWholeFile(console + "/kavri.xml"));
    // Shows that the name was really replaced on the way; two memories without any name in them
    // could be equal and prove less.
    EXPECT_NE(served.find("@user@"), std::string::npos);
}

/* ==== Errors =============================================================================== */

struct ErrorCase {
    const char *name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    // The expected Allow header. It is compared for every case, so the empty default also demands
    // that answers other than 405 carry none.
    std::string allow = {};
    // Extra request header lines, each with its own line end, since they go into the request as
    // they are.
    std::string headers = {};
};

TEST_F(KavriServe, EveryErrorIsAnsweredAndChangesNothing) {
    // The low limit makes 101 characters the shortest text refused for its length.
    auto serve = Start({"--max-text", "100"});
    const int port = serve->Port();
    // Gives the memory some content, so that the comparison at the end is not one of two empty
    // memories.
    ASSERT_FALSE(Say(port, "a", "Hello").is_null());
    ASSERT_EQ(HttpAsk(port, "POST", "/v1/checkpoint").status, 200);
    const std::string before = ReadWholeFile(memory);
    const std::string messages = "/v1/conversations/a/messages";
    // Two cases look alike but stop at different limits: 101 characters break the limit on the
    // text and give 400, while 70000 make the whole body too large and give 413. The body with the
    // byte e9 is written by hand because MessageBody() would throw on it.
    const std::vector<ErrorCase> cases = {
        {"bad JSON", "POST", messages, "{\"text\": ", 400},
        {"not an object", "POST", messages, "[\"Hello\"]", 400},
        {"no text", "POST", messages, "{}", 400},
        {"text not a string", "POST", messages, "{\"text\": 5}", 400},
        {"person not a string", "POST", messages, "{\"text\": \"a\", \"person\": 3}", 400},
        {"invalid UTF-8", "POST", messages, "{\"text\": \"caf\xe9\"}", 400},
        {"text too long", "POST", messages, MessageBody(std::string(101, 'x')), 400},
        {"a command", "POST", messages, MessageBody("@forget"), 400},
        {"two lines", "POST", messages, MessageBody("one\ntwo"), 400},
        {"empty body", "POST", messages, "", 400},
        {"id with a space", "POST", "/v1/conversations/a%20b/messages", MessageBody("x"), 400},
        {"id with a bang", "POST", "/v1/conversations/a!b/messages", MessageBody("x"), 400},
        {"id too long", "POST", "/v1/conversations/" + std::string(65, 'i') + "/messages",
         MessageBody("x"), 400},
        {"nothing there", "GET", "/nothing", "", 404},
        {"no such action", "POST", "/v1/conversations/a/other", "", 404},
        {"the API root", "GET", "/v1/", "", 404},
        {"GET a message", "GET", messages, "", 405, "POST"},
        {"PUT the stats", "PUT", "/v1/stats", "{}", 405, "GET, HEAD"},
        {"GET a conversation", "GET", "/v1/conversations/a", "", 405, "DELETE"},
        {"GET the checkpoint", "GET", "/v1/checkpoint", "", 405, "POST"},
        {"POST the health", "POST", "/healthz", "", 405, "GET, HEAD"},
        {"too large", "POST", messages, MessageBody(std::string(70000, 'x')), 413},
        {"a field twice", "POST", messages, R"({"text": "x", "text": "Hello"})", 400},
        {"a NUL", "POST", messages, R"({"text": "Hello\u0000 world"})", 400},
        {"another site's page", "POST", messages, MessageBody("x"), 403, "",
         "Origin: http://evil.example\r\n"},
        {"another site's forget", "POST", "/v1/conversations/a/forget", "", 403, "",
         "Origin: http://evil.example\r\n"},
    };
    for (const ErrorCase &error : cases) {
        const HttpAnswer answer =
            HttpAsk(port, error.method, error.path, error.body, error.headers);
        EXPECT_EQ(answer.status, error.status) << error.name;
        EXPECT_EQ(answer.Header("allow"), error.allow) << error.name;
        const json body = json::parse(answer.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body["error"].is_string()) << error.name << answer.body;
    }
    // A body too large sent in chunks, with no length said first.
    HttpConnection chunked(port);
    std::string request = "POST " + messages +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n";
    // The chunk size is hexadecimal: 1000 stands for 4096 bytes. Twenty chunks make 81920 bytes,
    // again more than the service takes, but it can find that out only by counting as they arrive.
    for (int i = 0; i < 20; ++i) {
        request += "1000\r\n" + std::string(4096, 'y') + "\r\n";
    }
    ASSERT_TRUE(chunked.Send(request + "0\r\n\r\n"));
    EXPECT_EQ(chunked.Read().status, 413);

    // A second checkpoint writes whatever the refused requests might have changed; without it the
    // file would stay equal to `before` even if the memory in the process had moved.
    ASSERT_EQ(HttpAsk(port, "POST", "/v1/checkpoint").status, 200);
    EXPECT_EQ(ReadWholeFile(memory), before);
    EXPECT_EQ(Say(port, "a", "Hello again")["taught"], true); // the service goes on
    EXPECT_EQ(serve->Stop(), 0);
}

TEST_F(KavriServe, TheTokenIsAskedForByEveryApiRequest) {
    // Only the first line counts and its line end, here CR and LF, is not part of the token;
    // otherwise the good header below would be refused.
    WriteWholeFile(io + "/token", "s3cret-token\r\nthe rest is not read\n");
    // The mode matters: a file others can read brings a warning, and the first half of this test
    // expects nothing on standard error.
    chmod((io + "/token").c_str(), 0600);
    auto serve = Start({"--token-file", io + "/token"});
    const int port = serve->Port();
    const std::string good = "Authorization: Bearer s3cret-token\r\n";
    const std::string message = MessageBody("Hello");
    const std::string path = "/v1/conversations/a/messages";
    EXPECT_EQ(HttpAsk(port, "POST", path, message).status, 401);
    // Near misses: the last character changed, only the beginning of the token, and the whole
    // token without the word Bearer. Each must be refused like a request with no token at all.
    EXPECT_EQ(HttpAsk(port, "POST", path, message, "Authorization: Bearer s3cret-tokex\r\n").status,
              401);
    EXPECT_EQ(HttpAsk(port, "POST", path, message, "Authorization: Bearer s3cret\r\n").status, 401);
    EXPECT_EQ(HttpAsk(port, "POST", path, message, "Authorization: s3cret-token\r\n").status, 401);
    EXPECT_EQ(HttpAsk(port, "GET", "/v1/stats").status, 401);
    EXPECT_EQ(HttpAsk(port, "POST", path, message, good).status, 200);
    EXPECT_EQ(HttpAsk(port, "GET", "/v1/stats", "", good).status, 200);
    // The page and the health check answer without the token; it guards the paths under /v1/.
    EXPECT_EQ(HttpAsk(port, "GET", "/").status, 200);
    EXPECT_EQ(HttpAsk(port, "GET", "/healthz").status, 200);
    const HttpAnswer refused = HttpAsk(port, "DELETE", "/v1/conversations/a");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.Header("www-authenticate"), "Bearer");
    // The refused DELETE must not have ended the conversation, so it is still counted.
    EXPECT_EQ(json::parse(HttpAsk(port, "GET", "/v1/stats", "", good).body)["conversations"], 1);
    EXPECT_EQ(serve->Stop(), 0);
    // Read before the second service starts, which writes to the same file.
    EXPECT_EQ(serve->Err(), "");

    // A token that others may read is taken, with a warning.
    chmod((io + "/token").c_str(), 0644);
    auto readable = Start({"--token-file", io + "/token"});
    EXPECT_EQ(HttpAsk(readable->Port(), "GET", "/v1/stats", "", good).status, 200);
    EXPECT_EQ(readable->Stop(), 0);
    EXPECT_NE(readable->Err().find("/token: other users of this machine can read the token"),
              std::string::npos)
        << readable->Err();
}

/* ==== Start and stop ======================================================================= */

TEST_F(KavriServe, WhatCannotStartSaysWhyInOneLine) {
    struct Refusal {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string reason;
    };
    // This service has to live through the whole loop: it holds the lock on held.xml and the port
    // that two of the cases run into. Its port is read at once, before other services write to the
    // shared output files.
    auto holder = Start({"-m", "held.xml"});
    const std::string heldPort = "127.0.0.1:" + std::to_string(holder->Port());
    WriteWholeFile(work + "/broken.xml", "<kavri><mem><sentence>\n");
    WriteWholeFile(io + "/empty", "\n");
    // The string is in two pieces because a hexadecimal escape takes every hex digit that follows,
    // and d, e and f are such digits.
    WriteWholeFile(io + "/control", "abc\x01"
                                    "def\n");
    WriteWholeFile(io + "/long", std::string(5000, 't'));
    // Status 1 stands for a start refused by what the service found, such as a file, a lock or an
    // address; status 2 stands for a command line it could not accept.
    const std::vector<Refusal> refusals = {
        {"not loopback, no token", {"--listen", "0.0.0.0:0"}, 1, "loopback"},
        {"address in use", {"--listen", heldPort}, 1, "Address already in use"},
        {"lock held", {"--listen", "127.0.0.1:0", "-m", "held.xml"}, 1, "in use"},
        {"memory refused", {"--listen", "127.0.0.1:0", "-m", "broken.xml"}, 1, "broken.xml"},
        {"token file missing", {"--token-file", io + "/none"}, 1, "/none: "},
        {"token empty", {"--token-file", io + "/empty"}, 1, "empty"},
        {"token not printable", {"--token-file", io + "/control"}, 1, "/control: the token holds"},
        {"token too long", {"--token-file", io + "/long"}, 1, "/long: the token is longer"},
        {"token a directory", {"--token-file", io}, 1, ": not a regular file"},
        {"unknown option", {"--bogus"}, 2, "unknown option: --bogus"},
        {"bad number", {"--max-text", "12k"}, 2, "--max-text"},
        {"bad address", {"--listen", "nowhere"}, 2, "--listen"},
        {"an operand", {"more"}, 2, "more"},
    };
    for (const Refusal &refusal : refusals) {
        std::vector<std::string> args = refusal.args;
        args.push_back("-q");
        // The last argument keeps --listen from being added, since several cases give their own
        // address and some fail before one is needed.
        ServeProcess serve(work, io, args, false);
        EXPECT_EQ(serve.Wait(), refusal.status) << refusal.name;
        const std::string err = serve.Err();
        EXPECT_NE(err.find(refusal.reason), std::string::npos) << refusal.name << ": " << err;
        // Only refusals with status 1 are held to a single line that begins with the program's
        // name; for usage errors just the reason is looked for.
        if (refusal.status == 1) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << refusal.name << ": " << err;
            EXPECT_EQ(err.rfind("kavri-serve: ", 0), 0u) << refusal.name << ": " << err;
        }
        EXPECT_EQ(serve.Out(), "") << refusal.name;
    }
    EXPECT_EQ(ReadWholeFile(work + "/broken.xml"), "<kavri><mem><sentence>\n");
    // The same address that was refused above without a token is accepted with --public.
    // Listening() needs the host because the line it looks for names it.
    ServeProcess open(work, io, {"--listen", "0.0.0.0:0", "--public", "-q"}, false);
    EXPECT_TRUE(open.Listening("0.0.0.0")) << open.Err();
    EXPECT_EQ(open.Stop(), 0);
    ServeProcess version(work, io, {"--version"}, false);
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.Out().rfind("kavri-serve ", 0), 0u);
}

TEST_F(KavriServe, EachStopSignalCheckpointsAndExitsZero) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        // Each signal starts without a memory, so what is found in the file afterwards comes from
        // this round.
        remove(memory.c_str());
        // With an hour between checkpoints none falls due during the test, so the text can reach
        // the file only through the stop itself.
        auto serve = Start({"--checkpoint-seconds", "3600"});
        const std::string text = "signal " + std::to_string(signo);
        ASSERT_FALSE(Say(serve->Port(), "a", text).is_null());
        serve->Signal(signo);
        EXPECT_EQ(serve->Wait(), 0) << signo;
        EXPECT_NE(ReadWholeFile(memory).find("<value>" + text + "</value>"), std::string::npos);
        EXPECT_TRUE(LeftOver(work).empty()) << signo;
    }
}

TEST_F(KavriServe, AStopWithRequestsInFlightAnswersThemAndLosesNone) {
    auto serve = Start({"--checkpoint-seconds", "3600"});
    const int port = serve->Port();
    // Guards `answered`, which eight threads fill; after the joins it is read without the lock.
    std::mutex answeredMutex;
    std::vector<std::string> answered;
    std::atomic<int> otherStatuses{0};
    std::atomic<int> inFlight{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client) {
        // The number is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives them, since they are all joined below.
        clients.emplace_back([&, client] {
            // Kept alive, so that requests still come on open connections after the stop.
            HttpConnection connection(port, 30);
            for (int i = 0;; ++i) {
                const std::string text =
                    "client" + std::to_string(client) + " " + std::to_string(i);
                // Counts requests begun and is never lowered, so it is a total, not the number
                // open at one moment.
                ++inFlight;
                const HttpAnswer answer = connection.Ask(
                    "POST", "/v1/conversations/c" + std::to_string(client) + "/messages",
                    MessageBody(text));
                if (answer.status == 200) {
                    std::lock_guard<std::mutex> lock(answeredMutex);
                    answered.push_back(text);
                    continue;
                }
                // Once stopping: 503, or the connection closed without an answer.
                if (answer.status != 503 && answer.status != 0) {
                    ++otherStatuses;
                }
                return;
            }
        });
    }
    // The signal must arrive while the clients are busy. Each has at most one request unanswered,
    // so at 200 begun no more than eight are still open, well clear of the hundred answers
    // demanded at the end.
    while (inFlight < 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    serve->Signal(SIGTERM);
    EXPECT_EQ(serve->Wait(), 0) << serve->Err();
    for (std::thread &client : clients) {
        client.join();
    }
    EXPECT_EQ(otherStatuses.load(), 0);
    const std::string saved = ReadWholeFile(memory);
    for (const std::string &text : answered) {
        // The tags around the text keep "client1 1" from being found inside "client1 10".
        EXPECT_NE(saved.find("<value>" + text + "</value>"), std::string::npos) << text;
    }
    EXPECT_GE(answered.size(), 100u);
    EXPECT_TRUE(LeftOver(work).empty());
}

TEST_F(KavriServe, TheLeastRecentlyUsedConversationMakesRoomAndIdleOnesEnd) {
    {
        auto serve = Start({"--max-conversations", "2"});
        const int port = serve->Port();
        // With room for two, the order of use decides: a, b, then a again, so the arrival of c
        // ends b although a is the older conversation.
        ASSERT_FALSE(Say(port, "a", "Hello").is_null());
        ASSERT_FALSE(Say(port, "a", "Hi there").is_null());
        EXPECT_EQ(Say(port, "b", "Hello")["answer"], "Hi there");
        EXPECT_EQ(Say(port, "a", "Hello")["answer"], "Hi there");
        ASSERT_FALSE(Say(port, "c", "Something else").is_null()); // b was used least recently
        const json stats = json::parse(HttpAsk(port, "GET", "/v1/stats").body);
        EXPECT_EQ(stats["conversations"], 2);
        // Killed: the end of b is in the journal like any step.
        serve->Signal(SIGKILL);
        serve->Wait();
    }
    auto again = Start({"--max-conversations", "2"});
    const int port = again->Port();
    // A killed service writes no last checkpoint, so the count of two, a and c, has to be rebuilt
    // from what was already on disk.
    EXPECT_EQ(json::parse(HttpAsk(port, "GET", "/v1/stats").body)["conversations"], 2);
    // b had been answered "Hi there", but its conversation ended when c came and the name now
    // opens a new one with nothing to forget. For a, the last answer survived the kill.
    EXPECT_EQ(json::parse(HttpAsk(port, "POST", "/v1/conversations/b/forget").body)["forgotten"],
              nullptr);
    EXPECT_EQ(json::parse(HttpAsk(port, "POST", "/v1/conversations/a/forget").body)["forgotten"],
              "Hi there");
    EXPECT_EQ(again->Stop(), 0);

    auto idle = Start({"--idle-seconds", "1"});
    ASSERT_FALSE(Say(idle->Port(), "brief", "Hello").is_null());
    int open = 1;
    // At most 300 waits of 50 ms, 15 seconds in all. The stats request names no conversation, so
    // asking for it does not count as use of the one that should go idle.
    for (int wait = 0; wait < 300 && open != 0; ++wait) { // ended within a second or two
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = json::parse(HttpAsk(idle->Port(), "GET", "/v1/stats").body)["conversations"];
    }
    EXPECT_EQ(open, 0);
    EXPECT_NE(ReadWholeFile(memory).find("Hello"), std::string::npos); // what it taught stays
}

/* ==== Many clients, slow and hostile ones ================================================== */

TEST_F(KavriServe, OneConnectionCarriesManyRequests) {
    auto serve = Start();
    HttpConnection connection(serve->Port());
    for (int i = 0; i < 20; ++i) {
        // Three conversations take turns on one connection: the path decides which conversation a
        // message belongs to, not the connection.
        const std::string id = "keep" + std::to_string(i % 3);
        EXPECT_EQ(connection
                      .Ask("POST", "/v1/conversations/" + id + "/messages",
                           MessageBody("line " + std::to_string(i)))
                      .status,
                  200)
            << i;
        // An error answer must leave the connection usable for the requests after it.
        EXPECT_EQ(connection.Ask("GET", "/nothing").status, 404) << i;
        EXPECT_EQ(connection.Ask("GET", "/healthz").body, "ok\n") << i;
    }
    EXPECT_EQ(connection.Ask("GET", "/").status, 200);
}

TEST_F(KavriServe, AThousandConnectionsAreServedAtOnce) {
    auto serve = Start();
    std::vector<std::unique_ptr<HttpConnection>> connections = OpenConnections(serve->Port(), 1000);
    ASSERT_EQ(connections.size(), 1000u);
    // Everything is sent before anything is read, so all thousand requests can be open together.
    // The remainder by 100 spreads them over a hundred conversations with ten messages each.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(connections[i]->Send(HttpConnection::Request(
            "POST", "/v1/conversations/many" + std::to_string(i % 100) + "/messages",
            MessageBody("message " + std::to_string(i)))));
    }
    int answered = 0;
    for (auto &connection : connections) {
        answered += connection->Read().status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 1000);
    const json stats = json::parse(HttpAsk(serve->Port(), "GET", "/v1/stats").body);
    EXPECT_EQ(stats["conversations"], 100);
}

TEST_F(KavriServe, AThousandSilentConnectionsHoldUpNobody) {
    auto serve = Start();
    std::vector<std::unique_ptr<HttpConnection>> silent = OpenConnections(serve->Port(), 1200);
    ASSERT_EQ(silent.size(), 1200u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(Say(serve->Port(), "busy", "meanwhile " + std::to_string(i)).is_null()) << i;
    }
    // All these connections have been silent since they were opened, so their time runs out
    // together and the waits do not add up to 1200 times 30 seconds.
    int closed = 0;
    for (auto &connection : silent) {
        closed += connection->ClosedWithin(30) ? 1 : 0;
    }
    EXPECT_EQ(closed, 1200);
    EXPECT_EQ(HttpAsk(serve->Port(), "GET", "/healthz").status, 200);
    EXPECT_EQ(serve->Stop(), 0);
}

TEST_F(KavriServe, AClientThatNeverReadsHoldsUpNobody) {
    auto serve = Start();
    const int port = serve->Port();
    // Pages and stats asked for again and again on one connection whose answers are never read:
    // the answers pile up until the connection's buffers are full.
    HttpConnection deaf(port);
    std::string requests;
    for (int i = 0; i < 400; ++i) {
        requests += HttpConnection::Request("GET", i % 2 == 0 ? "/" : "/v1/stats");
    }
    // The sending has a thread of its own because Send() can stall once the buffers in both
    // directions are full, and the test must go on asking meanwhile.
    std::thread sender([&] {
        // The condition does the work: up to ten rounds of 400 requests, ended early by the first
        // Send() that fails.
        for (int round = 0; round < 10 && deaf.Send(requests); ++round) {
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(Say(port, "reader", "still answered " + std::to_string(i)).is_null()) << i;
    }
    EXPECT_EQ(HttpAsk(port, "POST", "/v1/checkpoint").status, 200);
    // The stop comes before the join: it closes the connection and so releases a sender stuck in
    // Send(), for which a join placed first could wait without end.
    EXPECT_EQ(serve->Stop(), 0) << serve->Err(); // the answers it holds delay the stop a little
    sender.join();
    EXPECT_NE(ReadWholeFile(memory).find("still answered 19"), std::string::npos);
}

TEST_F(KavriServe, SlowAndSilentClientsAreDroppedWithoutHoldingUpOthers) {
    auto serve = Start();
    const int port = serve->Port();
    std::atomic<bool> trickleDropped{false};
    std::atomic<int> trickled{0};
    std::thread trickle([&] {
        HttpConnection slow(port);
        const std::string request = HttpConnection::Request(
            "POST", "/v1/conversations/slow/messages", MessageBody("never whole"));
        // One byte every two seconds: each byte alone is well within an idle timeout.
        for (const char byte : request) {
            // ClosedWithin(2) is also the pause between two bytes: it waits up to two seconds and
            // reports whether the service has hung up.
            if (!slow.Send(std::string(1, byte)) || slow.ClosedWithin(2)) {
                trickleDropped = true;
                return;
            }
            // A way out if the service never hangs up: after 21 bytes the thread ends with
            // `trickleDropped` still false, and the test fails instead of running on to the last
            // byte.
            if (++trickled > 20) {
                return;
            }
        }
    });
    HttpConnection silent(port);
    HttpConnection halfBody(port);
    // The headers are complete and promise 100 bytes, of which only the first few are sent, so the
    // service is left waiting for the body rather than for a header.
    ASSERT_TRUE(halfBody.Send("POST /v1/conversations/half/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 100\r\n\r\n{\"text\": \"half"));
    // Meanwhile the others are answered.
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        answered += Say(port, "quick", "quick " + std::to_string(i)).is_null() ? 0 : 1;
    }
    EXPECT_EQ(answered, 20);
    EXPECT_TRUE(silent.ClosedWithin(30));
    EXPECT_TRUE(halfBody.ClosedWithin(30));
    trickle.join();
    EXPECT_TRUE(trickleDropped);
    EXPECT_LE(trickled.load(), 8); // dropped after about five bytes, not at the end
    EXPECT_EQ(serve->Stop(), 0);
    // Neither unfinished message may have been learned, not even the part that arrived.
    const std::string saved = ReadWholeFile(memory);
    EXPECT_EQ(saved.find("never"), std::string::npos);
    EXPECT_EQ(saved.find("half"), std::string::npos);
}

TEST_F(KavriServe, HostileBytesEndOnlyTheirConnection) {
    auto serve = Start();
    const int port = serve->Port();
    // The first entry gives its length, 14, because it begins with a NUL, at which a string made
    // from a plain literal would end.
    const std::vector<std::string> hostile = {
        std::string("\0\1\2GARBAGE\r\n\r\n", 14),
        "GET / HTTP/9.9\r\n\r\n",
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /v1/conversations/a/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        "-5\r\n\r\n",
        "POST /v1/conversations/a/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
        "chunked\r\n\r\nzz\r\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(200000, 'h') + "\r\n\r\n",
    };
    for (const std::string &bytes : hostile) {
        HttpConnection connection(port, 15);
        // The result is not checked: the service may hang up before it has taken all the bytes,
        // which is an accepted outcome.
        connection.Send(bytes);
        const HttpAnswer answer = connection.Read();
        // Status 0 means that the connection closed without an answer; both that and an error
        // status will do, but no success.
        EXPECT_TRUE(answer.status == 0 || answer.status >= 400) << answer.status;
        EXPECT_FALSE(Say(port, "after", "still here").is_null());
    }
    EXPECT_EQ(serve->Stop(), 0);
}

/* ==== Kill -9 ============================================================================== */

/* The memory that `count` lessons give to conversation "k" of a run with --seed 7. */
std::string ReferenceMemory(const std::string &io, int count) {
    // A directory of its own, so that the reference starts from an empty memory and leaves the one
    // under test alone.
    const std::string work = MakeTempDirectory("kavri_ref_");
    {
        // The seed must be the one of the killed run, or the replies drawn, and so the memory,
        // would differ for the same lessons.
        ServeProcess serve(work, io, {"-q", "--seed", "7"});
        EXPECT_TRUE(serve.Listening());
        for (int i = 0; i < count; ++i) {
            EXPECT_FALSE(Say(serve.Port(), "k", Lesson(i)).is_null());
        }
        EXPECT_EQ(serve.Stop(), 0);
    }
    const std::string saved = ReadWholeFile(work + "/kavri.xml");
    RemoveDirectoryTree(work);
    return saved;
}

TEST_F(KavriServe, KilledAtRandomTheMemoryIsTheOneWithoutTheKill) {
    std::random_device randomness;
    for (int round = 0; round < 4; ++round) {
        // Every round starts from nothing, because the reference memory holds the lessons of a
        // single run only. `memory` has to follow `work` to the new directory.
        RemoveDirectoryTree(work);
        work = MakeTempDirectory("kavri_sys_");
        memory = work + "/kavri.xml";
        // Between 30 and 429 ms, so that the kill can fall on any step of handling a message.
        const unsigned delay = 30 + randomness() % 400;
        // Written by the client thread and read only after the join, so it needs no lock.
        int acknowledged = 0;
        {
            ServeProcess serve(work, io, {"-q", "--seed", "7", "--checkpoint-seconds", "1"});
            ASSERT_TRUE(serve.Listening());
            std::atomic<bool> killed{false};
            std::thread client([&] {
                // One lesson at a time, each sent after the answer to the one before, so at most
                // one message is open at the kill.
                for (int i = 0; !killed; ++i) {
                    if (Say(serve.Port(), "k", Lesson(i)).is_null()) {
                        return;
                    }
                    acknowledged = i + 1;
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            serve.Signal(SIGKILL);
            killed = true;
            // The thread uses `serve` and `killed`, so it must end before this block does.
            client.join();
            EXPECT_EQ(serve.Wait(), 1000 + SIGKILL);
        }
        {
            // This start has to recover what the killed service left; the stop after it writes the
            // result to the memory file, where it can be compared.
            ServeProcess again(work, io, {"-q", "--seed", "7"});
            ASSERT_TRUE(again.Listening()) << again.Err();
            EXPECT_EQ(again.Stop(), 0);
        }
        const std::string saved = ReadWholeFile(memory);
        // The message in flight at the kill may have been made durable without its answer.
        const std::string withoutFlight = ReferenceMemory(io, acknowledged);
        const std::string withFlight = ReferenceMemory(io, acknowledged + 1);
        EXPECT_TRUE(saved == withoutFlight || saved == withFlight)
            << "round " << round << ", killed after " << delay << " ms, " << acknowledged
            << " answered:\n"
            << saved << "\n"
            << withoutFlight;
        EXPECT_TRUE(LeftOver(work).empty()) << round;
    }
}

TEST_F(KavriServe, KilledUnderLoadAndDuringCheckpointsNothingAnsweredIsLost) {
    // A large memory makes each checkpoint take longer, so that a kill is likely to fall inside
    // one.
    WriteWholeFile(memory, KavriLargeMemory(100000));
    std::random_device randomness;
    // Kept across the rounds, as is the memory: after the third kill the lines answered in the
    // first round must still be there.
    std::vector<std::string> answered;
    std::mutex answeredMutex;
    for (int round = 0; round < 3; ++round) {
        const unsigned delay = 200 + randomness() % 1500;
        {
            ServeProcess serve(work, io, {"-q", "--checkpoint-seconds", "1"});
            ASSERT_TRUE(serve.Listening()) << serve.Err();
            std::atomic<bool> killed{false};
            std::vector<std::thread> clients;
            for (int client = 0; client < 8; ++client) {
                clients.emplace_back([&, client] {
                    for (int i = 0; !killed; ++i) {
                        // Round, client and line number make each text unique, so finding it
                        // proves that this very message was kept.
                        const std::string text = "round" + std::to_string(round) + " client" +
                                                 std::to_string(client) + " line" +
                                                 std::to_string(i);
                        if (Say(serve.Port(), "c" + std::to_string(client), text).is_null()) {
                            return;
                        }
                        std::lock_guard<std::mutex> lock(answeredMutex);
                        answered.push_back(text);
                    }
                });
            }
            // A ninth thread asks for one checkpoint after another, so that saves and messages
            // overlap until the kill.
            clients.emplace_back([&] {
                while (!killed && HttpAsk(serve.Port(), "POST", "/v1/checkpoint").status == 200) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            serve.Signal(SIGKILL);
            killed = true;
            for (std::thread &client : clients) {
                client.join();
            }
            EXPECT_EQ(serve.Wait(), 1000 + SIGKILL);
        }
        ServeProcess again(work, io, {"-q"});
        ASSERT_TRUE(again.Listening()) << again.Err();
        EXPECT_EQ(again.Stop(), 0);
        const std::string saved = ReadWholeFile(memory);
        for (const std::string &text : answered) {
            EXPECT_NE(saved.find("<value>" + text + "</value>"), std::string::npos)
                << text << " (round " << round << ", killed after " << delay << " ms)";
        }
        // The last sentence of the memory written at the start: a file cut short would have lost
        // it even with every new line present.
        EXPECT_NE(saved.find("<value>sentence 0099999</value>"), std::string::npos);
        EXPECT_TRUE(LeftOver(work).empty()) << round;
    }
    // Had no message been answered, the loops above would have had nothing to check and would have
    // passed.
    EXPECT_FALSE(answered.empty());
}

} // namespace
