/*
 * Tests of kavri-serve's HTTP layer over a real memory thread, on a free port of 127.0.0.1: the
 * refusals that depend on the state of the service rather than on the request, which a client
 * can only see through HTTP. The memory thread is held in a batch by a work item of the test, so
 * that the queue is full exactly when the test says: a request is then answered 429 with
 * Retry-After, and once the service stops accepting, a request on a connection kept alive is
 * answered 503. Neither changes the memory.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ServeTestSupport.h"
#include "system/HttpClient.h"

namespace {

using nlohmann::json;

class KavriServeHttpTest : public KavriServeStoreTest {
  protected:
    static int PortOf(const std::string &address) {
        return atoi(address.c_str() + address.rfind(':') + 1);
    }
    static void ExpectError(const HttpAnswer &answer, int status) {
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.Header("content-type"), "application/json");
        const json body = json::parse(answer.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.size() == 1 && body["error"].is_string())
            << answer.body;
    }
};

TEST_F(KavriServeHttpTest, AFullQueueIsAnswered429AndAStoppingService503) {
    KavriServeMemory::Settings memorySettings;
    memorySettings.queueLimit = 1;
    memorySettings.memoryPath = memoryPath;
    KavriServeMemory memory(store, memorySettings);
    KavriServeHttp::Settings httpSettings;
    httpSettings.host = "127.0.0.1";
    httpSettings.port = 0;
    KavriServeHttp http(&memory, httpSettings);
    std::string error;
    ASSERT_TRUE(http.Start(&error)) << error;
    const int port = PortOf(http.Address());

    KavriServeHeldMemory held(&memory);
    KavriServeWork waiting; // the one place in the queue
    waiting.kind = KavriServeWorkKind::Stats;
    waiting.done = [] {};
    ASSERT_EQ(memory.Submit(&waiting), KavriServeMemory::Queued::Yes);

    HttpConnection kept(port);
    const std::string message =
        HttpConnection::Request("POST", "/v1/conversations/a/messages", R"({"text": "Hello"})");
    ASSERT_TRUE(kept.Send(message));
    const HttpAnswer busy = kept.Read();
    ExpectError(busy, 429);
    EXPECT_EQ(busy.Header("retry-after"), "1");
    for (const char *method : {"DELETE", "GET"}) { // every kind of work waits in the same queue
        const HttpAnswer refused =
            kept.Ask(method, std::string(method) == "GET" ? "/v1/stats" : "/v1/conversations/a");
        ExpectError(refused, 429);
        EXPECT_EQ(refused.Header("retry-after"), "1") << method;
    }
    EXPECT_EQ(kept.Ask("GET", "/healthz").body, "ok\n"); // answered without the memory thread

    http.StopAccepting();
    ASSERT_TRUE(kept.Send(message));
    const HttpAnswer stopping = kept.Read();
    ExpectError(stopping, 503);
    EXPECT_EQ(stopping.Header("retry-after"), "");
    HttpConnection late(port, 5);
    EXPECT_EQ(late.Ask("GET", "/healthz").status, 0); // no longer accepted

    held.Release();
    memory.Finish();
    http.Stop(5);
    EXPECT_EQ(waiting.status, 200);
    EXPECT_EQ(KavriStoreChanged(store), 0);
    EXPECT_EQ(KavriStoreConversations(store), 0);
    EXPECT_EQ(KavriStoreJournalBytes(store), 0);
}

} // namespace
