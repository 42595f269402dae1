/*
 * Serves the monitor's requests without blocking the loop. OnReady sends listener events to Accept
 * and the others to Read or Write; Read gathers bytes until ParseRequestHead reaches a verdict,
 * Respond builds the whole answer, using Body for the known paths, and Write sends as much as the
 * socket takes. The open exchanges live in exchanges_, keyed by descriptor, and Close is where
 * they leave it. Since Read, Respond and Write can all end in Close, an Exchange reference must
 * not be used after calling one of them.
 */
#include "tools/server/monitor/MonitorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/server/monitor/MetricsText.h"
#include "tools/server/monitor/MonitorPage.h"
#include "tools/server/monitor/StatusJson.h"

namespace nuvix {
namespace server {

namespace {

// Limits the connections taken per listener event, so that a burst of them cannot hold up the
// loop's other work.
constexpr int kAcceptsPerTurn = 16;
constexpr size_t kReadChunk = 4096;

// Each code that Respond can choose needs a case here, as the phrase also becomes the text of an
// error body.
const char* ReasonPhrase(int code) {
    switch (code) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        default: return "Error";
    }
}

// Passing null for policy leaves that header out. The closing empty line is what separates the
// headers from the body, so new headers have to be added before the return.
std::string Head(int code, const char* contentType, size_t length, const char* policy) {
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + ReasonPhrase(code) + "\r\n";
    head += std::string("Content-Type: ") + contentType + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n";
    if (code == 405) head += "Allow: GET, HEAD\r\n";
    if (policy != nullptr) head += std::string("Content-Security-Policy: ") + policy + "\r\n";
    return head + "\r\n";
}

}  // namespace

MonitorServer::MonitorServer(EventLoop& loop, ServerLog& log, StatusSource source)
    : loop_(loop), log_(log), source_(std::move(source)) {}

MonitorServer::~MonitorServer() {
    // Close erases from exchanges_, which would invalidate the iterator of a loop over the map, so
    // the descriptors are copied first.
    std::vector<int> open;
    for (const auto& entry : exchanges_) open.push_back(entry.first);
    for (int fd : open) Close(fd);
    if (listener_ >= 0) {
        loop_.Forget(listener_);
        close(listener_);
    }
}

int MonitorServer::Listen(const std::string& host, int port, std::string* error) {
    const std::string where = host + ":" + std::to_string(port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes dotted IPv4 text and does not resolve names, so a host such as "localhost"
    // is refused here.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        *error = "cannot listen for the monitor on " + where + ": not an IPv4 address";
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    socklen_t size = sizeof address;
    // The chain stops at the first failing call. SO_REUSEADDR has to be set before bind, so that a
    // restart can take the port while old connections linger in TIME_WAIT. getsockname writes the
    // bound address back, which turns a requested port 0 into the port the system picked.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || !loop_.Watch(fd, true, false, this)) {
        *error = "cannot listen for the monitor on " + where + ": " + std::strerror(errno);
        // Closed after the message is built, because close may change errno. listener_ is still -1
        // then, so the destructor leaves it alone.
        if (fd >= 0) close(fd);
        return -1;
    }
    listener_ = fd;
    const int bound = ntohs(address.sin_port);
    log_.Event("monitor on http://%s:%d/", host.c_str(), bound);
    return bound;
}

void MonitorServer::OnReady(const FdEvent& event) {
    if (event.fd == listener_) {
        Accept();
        return;
    }
    // An event whose descriptor has no exchange is dropped.
    auto found = exchanges_.find(event.fd);
    if (found == exchanges_.end()) return;
    // A peer gone before its answer is queued: read reports the end.
    if (event.readable && !found->second.answered) Read(found->second);
    // Looked up again because Read may have answered and closed the exchange, which leaves the
    // earlier iterator dangling.
    found = exchanges_.find(event.fd);
    if (found == exchanges_.end()) return;
    if (event.writable && found->second.answered) {
        Write(found->second);
    } else if (event.hangup && found->second.answered) {
        Close(event.fd);
    }
}

void MonitorServer::Accept() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // At the limit the connection is accepted and closed at once. Watch is tried before the
        // exchange is created, so a failure leaves no entry behind to clean up.
        if (exchanges_.size() >= kMaxMonitorExchanges || !loop_.Watch(fd, true, false, this)) {
            // Each refusal is counted but just the first is logged, so a flood of connections does
            // not flood the log.
            if (refused_++ == 0) log_.Event("monitor: more than %zu requests at once, closing the rest", kMaxMonitorExchanges);
            close(fd);
            continue;
        }
        Exchange& exchange = exchanges_[fd];
        exchange.fd = fd;
        // Fixed once at accept and not extended by progress, so a peer that sends a byte now and
        // then still runs out of time.
        exchange.deadline = Clock::now() + std::chrono::milliseconds(kMonitorExchangeMs);
    }
}

void MonitorServer::Read(Exchange& exchange) {
    char chunk[kReadChunk];
    const ssize_t n = recv(exchange.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close(exchange.fd);
        return;
    }
    // Nothing to read yet or an interrupted call: the exchange stays open for the next event.
    if (n < 0) return;
    // Never more than the limit is kept, whatever the peer sends.
    const size_t room = kMaxRequestHeadBytes - exchange.received.size();
    // With 8000 bytes held and 4096 read, room is 192 and the rest is dropped. That fills the
    // buffer to 8192, where a head without an end is judged too large, so an exchange that keeps
    // reading has room left and the subtraction cannot wrap.
    exchange.received.append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    HttpRequest request;
    const HeadState state = ParseRequestHead(exchange.received, &request);
    if (state != HeadState::kIncomplete) Respond(exchange, state, request);
}

// Called once per exchange, after the parser's verdict. For a refused head the method and path are
// empty, because the parser fills them in only when the request line is valid.
void MonitorServer::Respond(Exchange& exchange, HeadState state, const HttpRequest& request) {
    int code = 200;
    std::string body;
    const char* contentType = "text/plain; charset=utf-8";
    const char* policy = nullptr;
    if (state == HeadState::kTooLarge) {
        code = 431;
    } else if (state == HeadState::kMalformed) {
        code = 400;
    } else if (request.method != "GET" && request.method != "HEAD") {
        code = 405;
    } else {
        body = Body(request.path, &contentType, &policy);
        // The null type is the sign of an unknown path; the body is not examined for it.
        if (contentType == nullptr) {
            code = 404;
            contentType = "text/plain; charset=utf-8";
        }
    }
    if (code != 200) body = std::to_string(code) + " " + ReasonPhrase(code) + "\n";
    // The length is taken from the body before it is appended, so a successful HEAD reports the
    // length that a GET would return.
    exchange.answer = Head(code, contentType, body.size(), policy);
    if (request.method != "HEAD" || code != 200) exchange.answer += body;
    exchange.answered = true;
    exchange.received.clear();
    log_.Detail("monitor: %s %s: %d", ServerLog::Printable(request.method).c_str(),
                ServerLog::Printable(request.path).c_str(), code);
    // The interest switches from reading to writing before the first attempt to send. Write may
    // finish and close the descriptor, so a Watch placed after it would act on one that is already
    // gone.
    loop_.Watch(exchange.fd, false, true);
    Write(exchange);
}

// The body of a path, with its type; a null type for an unknown path.
std::string MonitorServer::Body(const std::string& path, const char** contentType, const char** policy) {
    // Paths are compared exactly, including case. The metrics use totals and no client list, so
    // the source is asked to list zero clients.
    if (path == "/metrics") {
        *contentType = kMetricsContentType;
        return MetricsText(source_(0));
    }
    if (path == "/status") {
        *contentType = "application/json";
        return StatusJson(source_(maxListed_), history_.Samples());
    }
    if (path == "/" || path == "/index.html") {
        *contentType = "text/html; charset=utf-8";
        *policy = kMonitorPagePolicy;
        return MonitorPage();
    }
    *contentType = nullptr;
    return std::string();
}

void MonitorServer::Write(Exchange& exchange) {
    // sent remembers the position between calls. If the socket takes 3000 of 10000 bytes and then
    // reports EAGAIN, the next writable event continues at byte 3000. A completed answer and a
    // hard error both leave the loop and close.
    while (exchange.sent < exchange.answer.size()) {
        const ssize_t n = send(exchange.fd, exchange.answer.data() + exchange.sent,
                               exchange.answer.size() - exchange.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            exchange.sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            break;
        }
    }
    Close(exchange.fd);
}

// Has to be called regularly, as it drives both the one-second samples and the expiry of exchanges
// that produce no more events.
void MonitorServer::Tick(Clock::time_point now, const ServerCounters& counters, size_t clients) {
    history_.Observe(now, counters, clients);
    std::vector<int> late;
    for (const auto& entry : exchanges_) {
        if (now >= entry.second.deadline) late.push_back(entry.first);
    }
    for (int fd : late) Close(fd);
}

// Takes the descriptor by value, so it stays usable when a caller passes exchange.fd and the
// exchange is erased. Forget comes before close because the system may give the same number to the
// next connection.
void MonitorServer::Close(int fd) {
    loop_.Forget(fd);
    // Unread bytes at close would turn the end into a reset, which may
    // destroy the answer before the peer reads it: read them away first.
    shutdown(fd, SHUT_WR);
    char discard[kReadChunk];
    // At most four chunks, 16384 bytes, are read away, so a peer that keeps sending cannot hold
    // the loop here.
    for (int i = 0; i < 4 && recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
    exchanges_.erase(fd);
}

}  // namespace server
}  // namespace nuvix
