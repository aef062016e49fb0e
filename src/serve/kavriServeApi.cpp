/*
 * kavriServeApi.cpp: what each endpoint of kavri-serve accepts. A request is routed by its
 * method and path alone (404, 405, a bad id: 400), then its body is read into work for the
 * memory thread (bad JSON, wrong types, invalid UTF-8, a text too long or beginning with "@":
 * 400). Nothing here touches the memory, so no refusal can change it.
 */
#include <string>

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
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded()) {
        return KavriServeError(400, "The request is not valid JSON.");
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
    if (!work->text.empty() && work->text[0] == '@') {
        return KavriServeError(400, "A text beginning with \"@\" is a command of the console; "
                                    "here the commands are endpoints.");
    }
    if (person != request.end() && person->is_string()) {
        std::string name = person->get<std::string>();
        if (name.empty() || static_cast<long long>(name.size()) > maxText ||
            name.find_first_of("\r\n") != std::string::npos) {
            return KavriServeError(400, "\"person\" is empty or not one line.");
        }
        work->person = std::move(name);
    }
    return std::nullopt;
}
