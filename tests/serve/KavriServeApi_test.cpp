/*
 * Tests of kavri-serve's API unit: the route of each method and path, what a message's body may
 * be, the id, the token comparison, and the page's escaping of the bot's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavriServe.h"

namespace {

// Requests, headers and names are passed straight to the API functions, with no socket or memory
// thread, and the results are compared field by field. Routing comes first: KavriServeRouteOf
// gives either a finished answer or a kind and id of work, and the body tests hand such a route to
// KavriServeReadBody, which fills a KavriServeWork or returns a refusal. The site, id and token
// checks stand alone, each taking plain strings. A null pointer in a table means that the header
// or the person is absent, which differs from an empty one.
struct RouteCase {
    const char *method;
    const char *path;
    int status; /* 0: handed to the memory thread */
    // Compared only when status is 0; in the 405 rows it merely fills the place before allow.
    KavriServeWorkKind kind = KavriServeWorkKind::Message;
    // The methods the path does take, expected with a 405; the other finished answers must leave
    // it empty.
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
            // An assertion, not an expectation, because the next lines dereference answer.
            ASSERT_TRUE(route.answer) << name;
            EXPECT_EQ(route.answer->status, test.status) << name;
            EXPECT_EQ(route.answer->allow, test.allow) << name;
        }
    }
    // The loop checks needsToken only for work, so the two open paths are checked here.
    EXPECT_FALSE(KavriServeRouteOf("GET", "/").needsToken);
    EXPECT_FALSE(KavriServeRouteOf("GET", "/healthz").needsToken);
    EXPECT_EQ(KavriServeRouteOf("DELETE", "/v1/conversations/x.y").id, "x.y");
}

struct BodyCase {
    const char *body;
    bool accepted;
    const char *text = "";
    // Null expects work.person to be unset, as for a JSON null; an empty string in the request is
    // refused instead.
    const char *person = nullptr;
};

TEST(KavriServeApi, AMessageIsOneLineOfText) {
    std::vector<BodyCase> cases = {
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
        {R"({"text": "a", "text": "b"})", false},
        {R"({"text": "a", "person": "Ann", "person": "Bob"})", false},
        {R"({"text": "a", "more": {"k": 1, "k": 2}})", true, "a"}, // only the request's own fields
        {R"({"text": "a\u0000b"})", false},
        {R"({"text": "a", "person": "A\u0000nn"})", false},
        {R"({"text": "\ud800"})", false},
        {R"({"text": "\u0007bell"})", true, "\abell"}, // the engine drops control characters
        {R"({"text": 1e999})", false},
        {R"({"text": "a", "n": 123456789012345678901234567890})", true, "a"},
    };
    // Nesting 30000 deep must not exhaust the stack. Alone it is refused, being an array and not
    // an object; inside a field the request does not use it is let through; left unclosed it is
    // not JSON. The cases keep only c_str() pointers, so these strings must stay unchanged and
    // alive until the loop ends.
    std::string deep(30000, '[');
    deep += std::string(30000, ']');
    cases.push_back({deep.c_str(), false});
    const std::string deepField = R"({"text": "deep", "more": )" + deep + "}";
    cases.push_back({deepField.c_str(), true, "deep"});
    const std::string unclosed = R"({"text": "a", "more": )" + std::string(60000, '{');
    cases.push_back({unclosed.c_str(), false});
    const KavriServeRoute route = KavriServeRouteOf("POST", "/v1/conversations/c/messages");
    for (const BodyCase &test : cases) {
        // New for each case, so that a person left from an earlier body cannot pass for this
        // one's.
        KavriServeWork work;
        // The bound of 10 is inclusive: "0123456789" passes and "01234567890", one byte longer, is
        // refused. An empty result means accepted.
        const auto refused = KavriServeReadBody(route, test.body, 10, &work);
        EXPECT_EQ(!refused, test.accepted) << test.body;
        if (refused) {
            EXPECT_EQ(refused->status, 400) << test.body;
            EXPECT_NE(refused->body.find("\"error\""), std::string::npos) << test.body;
            continue;
        }
        // The id comes from the route's path, not from the body.
        EXPECT_EQ(work.id, "c");
        EXPECT_EQ(work.text, test.text) << test.body;
        EXPECT_EQ(work.person.has_value(), test.person != nullptr) << test.body;
        if (test.person != nullptr) {
            EXPECT_EQ(*work.person, test.person) << test.body;
        }
    }
}

// With loopback set, Host itself must name the loopback, so evil.example:8080 is refused even when
// Origin agrees with it. Without it any Host will do, as bot.example:8080 shows, and only an
// Origin that differs from Host is refused.
struct SiteCase {
    const char *host;
    const char *origin;
    bool loopback;
    bool answered;
};

TEST(KavriServeApi, OnlyThisServicesOwnPageAndNamesAreAnswered) {
    const std::vector<SiteCase> cases = {
        {"127.0.0.1:8080", nullptr, true, true}, // a program: no Origin
        {"127.0.0.1:8080", "http://127.0.0.1:8080", true, true},
        {"localhost:8080", "http://localhost:8080", true, true},
        {"LocalHost:8080", "http://localhost:8080", true, true},
        {"127.1.2.3", nullptr, true, true},
        {"[::1]:8080", "http://[::1]:8080", true, true},
        {nullptr, nullptr, true, true}, // HTTP/1.0 sends no Host
        {"127.0.0.1:8080", "http://evil.example", true, false},
        {"127.0.0.1:8080", "http://127.0.0.1:9090", true, false},
        {"127.0.0.1:8080", "https://127.0.0.1:8080", true, false},
        {"127.0.0.1:8080", "null", true, false},
        {nullptr, "http://127.0.0.1:8080", true, false},
        {"evil.example:8080", "http://evil.example:8080", true, false}, // rebound to 127.0.0.1
        {"evil.example:8080", nullptr, true, false},
        {"127.0.0.1.evil.example", nullptr, true, false},
        {"[::2]:8080", nullptr, true, false},
        {"bot.example:8080", "http://bot.example:8080", false, true},
        {"bot.example:8080", nullptr, false, true},
        {"bot.example:8080", "http://evil.example", false, false},
    };
    for (const SiteCase &test : cases) {
        const auto refused = KavriServeCheckSite(test.host, test.origin, test.loopback);
        // Null is replaced first, since a std::string cannot be built from a null pointer.
        const std::string name = std::string(test.host != nullptr ? test.host : "(no host)") +
                                 " from " + (test.origin != nullptr ? test.origin : "(no origin)");
        EXPECT_EQ(!refused, test.answered) << name;
        if (refused) {
            EXPECT_EQ(refused->status, 403) << name;
        }
    }
}

TEST(KavriServeApi, TheOtherEndpointsReadNoBody) {
    KavriServeWork work;
    const KavriServeRoute route = KavriServeRouteOf("POST", "/v1/conversations/c/forget");
    // The same text would be refused on the messages route; here it is not looked at, and the work
    // still gets its kind from the route.
    EXPECT_FALSE(KavriServeReadBody(route, "not json", 10, &work));
    EXPECT_EQ(work.kind, KavriServeWorkKind::Forget);
}

TEST(KavriServeApi, IdsAreShortWordsOfSafeBytes) {
    EXPECT_TRUE(KavriServeIdValid("a"));
    // 64 bytes is the longest id taken; the list below starts again at 65.
    EXPECT_TRUE(KavriServeIdValid(std::string(64, 'z')));
    EXPECT_TRUE(KavriServeIdValid("A-Z_a.z-09"));
    // The length 3 keeps the NUL inside the string. Without it the string would end at "a", which
    // is a valid id.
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
    // With an empty token the header equals the prefix plus the token, yet it must not match: an
    // empty token admits nobody.
    EXPECT_FALSE(KavriServeTokenMatches("Bearer ", ""));
}

TEST(KavriServeApi, ThePageEscapesTheBotsName) {
    const std::string page = KavriServePage("<Bo & \"b\">");
    EXPECT_NE(page.find("<title>&lt;Bo &amp; &quot;b&quot;&gt;</title>"), std::string::npos);
    EXPECT_EQ(page.find("@BOT_NAME@"), std::string::npos);
    // Searches the whole page, so a raw copy of the name outside the title fails too.
    EXPECT_EQ(page.find("<Bo"), std::string::npos);
}

} // namespace
