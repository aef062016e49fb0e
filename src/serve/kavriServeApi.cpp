/*
 * kavriServeApi.cpp: what each endpoint of kavri-serve accepts. A request is routed by its
 * method and path alone (404, 405, a bad id: 400), then its body is read into work for the
 * memory thread (bad JSON, a field given twice, wrong types, invalid UTF-8, a NUL character, a
 * text too long or beginning with "@": 400). A request sent by a page of another site is refused
 * before either (403). Nothing here touches the memory, so no refusal can change it.
 */
#include <cstring>
#include <set>
#include <string>

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "kavriMem.h"
#include "kavriServe.h"

namespace {

constexpr std::string_view KavriServeConversations = "/v1/conversations/";

KavriServeRoute KavriServeAnswered(KavriServeAnswer answer, bool needsToken = true) {
    KavriServeRoute route;
    route.answer = std::move(answer);
    route.needsToken = needsToken;
    return route;
}

/* The route of `path` when `method` is `allowed`, else a 405 naming it. HEAD is served as GET. */
KavriServeRoute KavriServeOnly(std::string_view method, const char *allowed,
                               KavriServeWorkKind kind, std::string id = {}) {
    const bool get = std::string_view(allowed) == "GET";
    if (method != allowed && !(get && method == "HEAD")) {
        KavriServeAnswer answer = KavriServeError(405, std::string("Use ") + allowed + " here.");
        answer.allow = get ? "GET, HEAD" : allowed;
        return KavriServeAnswered(std::move(answer));
    }
    KavriServeRoute route;
    route.kind = kind;
    route.id = std::move(id);
    return route;
}

/* `text` in lower case (ASCII). */
std::string KavriServeLower(std::string_view text) {
    std::string lower(text);
    for (char &byte : lower) {
        if (byte >= 'A' && byte <= 'Z') {
            byte = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return lower;
}

/* True when the host of the Host header `host` (a port after it or not) is a name of this
 * machine's loopback: localhost, 127.x.x.x or [::1]. */
bool KavriServeLoopbackHost(std::string_view host) {
    std::string name;
    if (!host.empty() && host.front() == '[') {
        name = KavriServeLower(host.substr(0, host.find(']') + 1));
        return name == "[::1]";
    }
    name = KavriServeLower(host.substr(0, host.rfind(':')));
    in_addr address{};
    return name == "localhost" ||
           (inet_pton(AF_INET, name.c_str(), &address) == 1 && name.rfind("127.", 0) == 0);
}

} // namespace

KavriServeAnswer KavriServeError(int status, std::string_view sentence) {
    KavriServeAnswer answer;
    answer.status = status;
    answer.body = nlohmann::json{{"error", sentence}}.dump();
    return answer;
}

bool KavriServeIdValid(std::string_view id) {
    return id.size() <= 64 && id.find('\0') == std::string_view::npos &&
           KavriConversationIdValid(std::string(id).c_str()) != 0;
}

bool KavriServeTokenMatches(std::string_view header, std::string_view token) {
    constexpr std::string_view scheme = "Bearer ";
    if (header.substr(0, scheme.size()) != scheme || token.empty()) {
        return false;
    }
    const std::string_view given = header.substr(scheme.size());
    // Every byte of the given text is compared, whatever the first difference and the lengths.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(token[i % token.size()]);
    }
    return difference == 0;
}

std::optional<KavriServeAnswer> KavriServeCheckSite(const char *host, const char *origin,
                                                    bool loopback) {
    // A page of another site may send requests here (a form, fetch without reading the answer)
    // and a browser says whose page it is in Origin: only this service's own page is answered.
    if (origin != nullptr &&
        (host == nullptr || KavriServeLower(origin) != "http://" + KavriServeLower(host))) {
        return KavriServeError(403, "Requests from the pages of other sites are refused.");
    }
    // On loopback, a Host header naming another machine is a site whose name was made to point
    // here (DNS rebinding): its pages would pass the Origin check above.
    if (loopback && host != nullptr && !KavriServeLoopbackHost(host)) {
        return KavriServeError(403, "This service answers to the names of its loopback address "
                                    "only (localhost, 127.0.0.1, [::1]).");
    }
    return std::nullopt;
}

KavriServeRoute KavriServeRouteOf(std::string_view method, std::string_view path) {
    if (path == "/" || path == "/healthz") {
        KavriServeRoute route = KavriServeOnly(method, "GET", KavriServeWorkKind::Stats);
        route.needsToken = false;
        if (!route.answer) {
            KavriServeAnswer answer;
            answer.contentType = "text/plain; charset=utf-8";
            answer.body = "ok\n";
            if (path == "/") { // the HTTP layer puts the page in
                answer.contentType = "text/html; charset=utf-8";
                answer.body.clear();
            }
            route.answer = std::move(answer);
        }
        return route;
    }
    if (path == "/v1/stats") {
        return KavriServeOnly(method, "GET", KavriServeWorkKind::Stats);
    }
    if (path == "/v1/checkpoint") {
        return KavriServeOnly(method, "POST", KavriServeWorkKind::Checkpoint);
    }
    if (path.substr(0, KavriServeConversations.size()) != KavriServeConversations) {
        return KavriServeAnswered(KavriServeError(404, "There is nothing at this address."));
    }
    const std::string_view rest = path.substr(KavriServeConversations.size());
    const size_t slash = rest.find('/');
    const std::string_view id = rest.substr(0, slash);
    KavriServeRoute route;
    if (slash == std::string_view::npos) {
        route = KavriServeOnly(method, "DELETE", KavriServeWorkKind::End, std::string(id));
    } else if (rest.substr(slash) == "/messages") {
        route = KavriServeOnly(method, "POST", KavriServeWorkKind::Message, std::string(id));
    } else if (rest.substr(slash) == "/forget") {
        route = KavriServeOnly(method, "POST", KavriServeWorkKind::Forget, std::string(id));
    } else {
        return KavriServeAnswered(KavriServeError(404, "There is nothing at this address."));
    }
    if (!route.answer && !KavriServeIdValid(id)) {
        route.answer = KavriServeError(400, "A conversation id is 1 to 64 letters, digits, "
                                            "\"_\", \".\" or \"-\".");
    }
    return route;
}

std::optional<KavriServeAnswer> KavriServeReadBody(const KavriServeRoute &route,
                                                   std::string_view body, long long maxText,
                                                   KavriServeWork *work) {
    work->kind = route.kind;
    work->id = route.id;
    if (route.kind != KavriServeWorkKind::Message) {
        return std::nullopt; // the other endpoints take no body; one sent is not read
    }
    if (!KavriMemUtf8Valid(body)) {
        return KavriServeError(400, "The request is not valid UTF-8.");
    }
    // A field given twice would mean one thing here and maybe another to a proxy that reads
    // the first: refused, not settled by taking the last.
    std::set<std::string> names;
    std::string twice;
    const nlohmann::json::parser_callback_t noteNames =
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
            if (event == nlohmann::json::parse_event_t::key && depth == 1 && twice.empty() &&
                !names.insert(parsed.get<std::string>()).second) {
                twice = parsed.get<std::string>();
            }
            return true;
        };
    const nlohmann::json request = nlohmann::json::parse(body, noteNames, false);
    if (request.is_discarded()) {
        return KavriServeError(400, "The request is not valid JSON.");
    }
    if (!twice.empty()) {
        return KavriServeError(400, "\"" + twice + "\" is given twice.");
    }
    if (!request.is_object()) {
        return KavriServeError(400, "The request is not a JSON object.");
    }
    const auto text = request.find("text");
    if (text == request.end() || !text->is_string()) {
        return KavriServeError(400, "\"text\" is missing or not a string.");
    }
    const auto person = request.find("person");
    if (person != request.end() && !person->is_null() && !person->is_string()) {
        return KavriServeError(400, "\"person\" is not a string.");
    }
    work->text = text->get<std::string>();
    if (static_cast<long long>(work->text.size()) > maxText) {
        return KavriServeError(400,
                               "The text is longer than " + std::to_string(maxText) + " bytes.");
    }
    if (work->text.find_first_of("\r\n") != std::string::npos) {
        return KavriServeError(400, "The text is more than one line.");
    }
    // The engine takes C strings: a NUL would cut the text short without a word.
    if (work->text.find('\0') != std::string::npos) {
        return KavriServeError(400, "The text holds a NUL character.");
    }
    if (!work->text.empty() && work->text[0] == '@') {
        return KavriServeError(400, "A text beginning with \"@\" is a command of the console; "
                                    "here the commands are endpoints.");
    }
    if (person != request.end() && person->is_string()) {
        std::string name = person->get<std::string>();
        if (name.empty() || static_cast<long long>(name.size()) > maxText ||
            name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return KavriServeError(400, "\"person\" is empty, not one line or holds a NUL.");
        }
        work->person = std::move(name);
    }
    return std::nullopt;
}
