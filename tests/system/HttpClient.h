/*
 * HttpClient.h: the client side of the black-box tests of kavri-serve: a connection to a port of
 * 127.0.0.1 that sends raw bytes (a whole request, or a hostile piece of one) and reads HTTP/1.1
 * answers framed by Content-Length, as a plain client would. Every read waits at most the
 * connection's time limit, so a test never hangs on a service that does not answer.
 */
#ifndef KAVRI_TESTS_SYSTEM_HTTP_CLIENT_H
#define KAVRI_TESTS_SYSTEM_HTTP_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

/* One answer: its status (0 when none came), headers (names in lower case) and body. */
struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string Header(const std::string &name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class HttpConnection {
  public:
    explicit HttpConnection(int port, int limitSeconds = 60) : limitSeconds_(limitSeconds) {
        descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (descriptor_ >= 0 &&
            connect(descriptor_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(descriptor_);
            descriptor_ = -1;
        }
    }
    ~HttpConnection() {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    bool Connected() const { return descriptor_ >= 0; }

    /* Sends `bytes`; false once the service has closed the connection. */
    bool Send(const std::string &bytes) {
        size_t sent = 0;
        while (descriptor_ >= 0 && sent < bytes.size()) {
            const ssize_t wrote =
                send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                return false;
            }
            sent += static_cast<size_t>(wrote);
        }
        return descriptor_ >= 0;
    }

    /* A whole request with a Content-Length body and the extra header lines `headers`. */
    static std::string Request(const std::string &method, const std::string &path,
                               const std::string &body = {}, const std::string &headers = {}) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
        if (!body.empty() || method == "POST") {
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        }
        return request + "\r\n" + body;
    }

    HttpAnswer Ask(const std::string &method, const std::string &path, const std::string &body = {},
                   const std::string &headers = {}) {
        if (!Send(Request(method, path, body, headers))) {
            return {};
        }
        return Read(method == "HEAD");
    }

    /* The next answer; status 0 when the connection ended or the time ran out first. */
    HttpAnswer Read(bool headOnly = false) {
        HttpAnswer answer;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return answer;
            }
        }
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        answer.status = atoi(head.c_str() + head.find(' ') + 1);
        for (size_t line = head.find("\r\n"); line != std::string::npos;) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string field = head.substr(line + 2, next - line - 2);
            const size_t colon = field.find(':');
            std::string name = field.substr(0, colon);
            for (char &byte : name) {
                byte = static_cast<char>(tolower(static_cast<unsigned char>(byte)));
            }
            answer.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
            line = next;
        }
        const size_t length =
            headOnly ? 0 : strtoul(answer.Header("content-length").c_str(), nullptr, 10);
        while (buffer_.size() < length) {
            if (!Fill()) {
                return {};
            }
        }
        answer.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return answer;
    }

    /* True once the service has closed the connection (waits up to `seconds`). */
    bool ClosedWithin(int seconds) {
        const int saved = limitSeconds_;
        limitSeconds_ = seconds;
        while (Fill()) {
        }
        limitSeconds_ = saved;
        return closed_;
    }

  private:
    /* Reads what came; false at the end of the connection or when the time ran out. */
    bool Fill() {
        if (descriptor_ < 0) {
            return false;
        }
        pollfd wait = {descriptor_, POLLIN, 0};
        if (poll(&wait, 1, limitSeconds_ * 1000) <= 0) {
            return false;
        }
        char piece[65536];
        const ssize_t got = recv(descriptor_, piece, sizeof piece, 0);
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(piece, static_cast<size_t>(got));
        return true;
    }

    int descriptor_ = -1;
    int limitSeconds_;
    bool closed_ = false;
    std::string buffer_;
};

/* One request on a connection of its own. */
inline HttpAnswer HttpAsk(int port, const std::string &method, const std::string &path,
                          const std::string &body = {}, const std::string &headers = {}) {
    HttpConnection connection(port);
    return connection.Ask(method, path, body, headers);
}

#endif
