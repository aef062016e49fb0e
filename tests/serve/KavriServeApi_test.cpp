/*
 * Tests of kavri-serve's API unit: the route of each method and path, what a message's body may
 * be, the id, the token comparison, and the page's escaping of the bot's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavriServe.h"

namespace {

struct RouteCase {
    const char *method;
    const char *path;
    int status; /* 0: handed to the memory thread */
    KavriServeWorkKind kind = KavriServeWorkKind::Message;
    const char *allow = "";
};

TEST(KavriServeApi, EachMethodAndPathHasItsRoute) {
    const std::vector<RouteCase> cases = {
        {"POST", "/v1/conversations/a-b_c.9/messages", 0, KavriServeWorkKind::Message},
        {"POST", "/v1/conversations/a/forget", 0, KavriServeWorkKind::Forget},
        {"DELETE", "/v1/conversations/a", 0, KavriServeWorkKind::End},
        {"GET", "/v1/stats", 0, KavriServeWorkKind::Stats},
        {"HEAD", "/v1/stats", 0, KavriServeWorkKind::Stats},
        {"POST", "/v1/checkpoint", 0, KavriServeWorkKind::Checkpoint},
        {"GET", "/", 200},
        {"GET", "/healthz", 200},
        {"GET", "/v1/conversations/a/messages", 405, KavriServeWorkKind::Message, "POST"},
        {"POST", "/v1/conversations/a", 405, KavriServeWorkKind::Message, "DELETE"},
        {"DELETE", "/v1/stats", 405, KavriServeWorkKind::Message, "GET, HEAD"},
        {"POST", "/", 405, KavriServeWorkKind::Message, "GET, HEAD"},
        {"POST", "/v1/conversations//messages", 400},
        {"POST", "/v1/conversations/a b/messages", 400},
        {"DELETE", "/v1/conversations/", 400},
        {"GET", "/v2/stats", 404},
        {"POST", "/v1/conversations/a/messages/more", 404},
        {"GET", "/healthz/", 404},
    };
    for (const RouteCase &test : cases) {
        const KavriServeRoute route = KavriServeRouteOf(test.method, test.path);
        const std::string name = std::string(test.method) + " " + test.path;
        if (test.status == 0) {
            EXPECT_FALSE(route.answer) << name;
            EXPECT_EQ(route.kind, test.kind) << name;
            EXPECT_TRUE(route.needsToken) << name;
        } else {
            ASSERT_TRUE(route.answer) << name;
            EXPECT_EQ(route.answer->status, test.status) << name;
            EXPECT_EQ(route.answer->allow, test.allow) << name;
        }
    }
    EXPECT_FALSE(KavriServeRouteOf("GET", "/").needsToken);
    EXPECT_FALSE(KavriServeRouteOf("GET", "/healthz").needsToken);
    EXPECT_EQ(KavriServeRouteOf("DELETE", "/v1/conversations/x.y").id, "x.y");
}

struct BodyCase {
    const char *body;
    bool accepted;
    const char *text = "";
    const char *person = nullptr;
};

TEST(KavriServeApi, AMessageIsOneLineOfText) {
    const std::vector<BodyCase> cases = {
        {R"({"text": "Hello"})", true, "Hello"},
        {R"({"text": "Hi", "person": "Ann"})", true, "Hi", "Ann"},
        {R"({"text": "Hi", "person": null, "other": [1]})", true, "Hi"},
        {R"({"text": "caf\u00e9 \u00ab\u00bb"})", true, "caf\xc3\xa9 \xc2\xab\xc2\xbb"},
        {R"({"text": "0123456789"})", true, "0123456789"},
        {R"({"text": "01234567890"})", false}, // over the bound of 10 below
        {R"({"text": "@person Bob"})", false},
        {R"({"text": "a\nb"})", false},
        {R"({"text": "a\rb"})", false},
        {R"({"text": 1})", false},
        {R"({"text": "a", "person": ""})", false},
        {R"({"text": "a", "person": ["Ann"]})", false},
        {R"({"person": "Ann"})", false},
        {R"(["text"])", false},
        {R"("text")", false},
        {R"({"text": "a")", false},
        {"{\"text\": \"\xff\"}", false},
        {"", false},
    };
    const KavriServeRoute route = KavriServeRouteOf("POST", "/v1/conversations/c/messages");
    for (const BodyCase &test : cases) {
        KavriServeWork work;
        const auto refused = KavriServeReadBody(route, test.body, 10, &work);
        EXPECT_EQ(!refused, test.accepted) << test.body;
        if (refused) {
            EXPECT_EQ(refused->status, 400) << test.body;
            EXPECT_NE(refused->body.find("\"error\""), std::string::npos) << test.body;
            continue;
        }
        EXPECT_EQ(work.id, "c");
        EXPECT_EQ(work.text, test.text) << test.body;
        EXPECT_EQ(work.person.has_value(), test.person != nullptr) << test.body;
        if (test.person != nullptr) {
            EXPECT_EQ(*work.person, test.person) << test.body;
        }
    }
}

TEST(KavriServeApi, TheOtherEndpointsReadNoBody) {
    KavriServeWork work;
    const KavriServeRoute route = KavriServeRouteOf("POST", "/v1/conversations/c/forget");
    EXPECT_FALSE(KavriServeReadBody(route, "not json", 10, &work));
    EXPECT_EQ(work.kind, KavriServeWorkKind::Forget);
}

TEST(KavriServeApi, IdsAreShortWordsOfSafeBytes) {
    EXPECT_TRUE(KavriServeIdValid("a"));
    EXPECT_TRUE(KavriServeIdValid(std::string(64, 'z')));
    EXPECT_TRUE(KavriServeIdValid("A-Z_a.z-09"));
    for (const std::string &bad : {std::string(), std::string(65, 'z'), std::string("a/b"),
                                   std::string("a b"), std::string("a\0b", 3), std::string("é")}) {
        EXPECT_FALSE(KavriServeIdValid(bad)) << bad;
    }
}

TEST(KavriServeApi, OnlyTheWholeTokenMatches) {
    EXPECT_TRUE(KavriServeTokenMatches("Bearer abc", "abc"));
    for (const char *header : {"Bearer ab", "Bearer abcd", "Bearer abd", "Bearer  abc",
                               "bearer abc", "abc", "Bearer ", "Basic abc"}) {
        EXPECT_FALSE(KavriServeTokenMatches(header, "abc")) << header;
    }
    EXPECT_FALSE(KavriServeTokenMatches("Bearer ", ""));
}

TEST(KavriServeApi, ThePageEscapesTheBotsName) {
    const std::string page = KavriServePage("<Bo & \"b\">");
    EXPECT_NE(page.find("<title>&lt;Bo &amp; &quot;b&quot;&gt;</title>"), std::string::npos);
    EXPECT_EQ(page.find("@BOT_NAME@"), std::string::npos);
    EXPECT_EQ(page.find("<Bo"), std::string::npos);
}

} // namespace
