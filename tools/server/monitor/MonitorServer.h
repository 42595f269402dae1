// The monitor's HTTP endpoint, on the server's own loop: a listener and a
// few short exchanges, each one GET (or HEAD) answered and closed.
//   /         the monitor page (MonitorPage.h)
//   /metrics  the Prometheus text format (MetricsText.h)
//   /status   JSON (StatusJson.h)
// Whoever reaches the port is a stranger, so everything is bounded: the
// number of open exchanges, the size of a request head and the time from
// accept to the last byte of the answer. A status is taken only when a
// request asks for one, so the monitor costs the loop nothing otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "tools/server/EventLoop.h"
#include "tools/server/ServerLog.h"
#include "tools/server/monitor/HttpRequest.h"
#include "tools/server/monitor/RateHistory.h"
#include "tools/server/monitor/ServerStatus.h"

namespace nuvix {
namespace server {

// Exchanges open at once; one more is closed as soon as it is accepted.
constexpr size_t kMaxMonitorExchanges = 32;
// From accept to the end of the answer.
constexpr int kMonitorExchangeMs = 5000;
// Clients listed in /status (the oldest); the rest are only counted.
constexpr size_t kDefaultListedClients = 200;

class MonitorServer : public FdHandler {
public:
    using Clock = std::chrono::steady_clock;
    // The server's status with at most maxListed clients listed.
    using StatusSource = std::function<ServerStatus(size_t maxListed)>;

    MonitorServer(EventLoop& loop, ServerLog& log, StatusSource source);
    ~MonitorServer() override;
    MonitorServer(const MonitorServer&) = delete;
    MonitorServer& operator=(const MonitorServer&) = delete;

    // Listens on an IPv4 address and port (0: any free port); returns the
    // port, or -1 with the reason in error.
    int Listen(const std::string& host, int port, std::string* error);
    void SetListedClients(size_t maxListed) { maxListed_ = maxListed; }

    void OnReady(const FdEvent& event) override;
    // From the loop's timer pass: the rate history and the exchanges' time
    // limits.
    void Tick(Clock::time_point now, const ServerCounters& counters, size_t clients);

private:
    struct Exchange {
        int fd = -1;
        std::string received;
        std::string answer;
        size_t sent = 0;
        bool answered = false;  // the answer is queued; nothing more is read
        Clock::time_point deadline;
    };

    void Accept();
    void Read(Exchange& exchange);
    void Write(Exchange& exchange);
    void Respond(Exchange& exchange, HeadState state, const HttpRequest& request);
    std::string Body(const std::string& path, const char** contentType, const char** policy);
    void Close(int fd);

    EventLoop& loop_;
    ServerLog& log_;
    StatusSource source_;
    RateHistory history_;
    size_t maxListed_ = kDefaultListedClients;
    int listener_ = -1;
    std::unordered_map<int, Exchange> exchanges_;
    uint64_t refused_ = 0;  // accepted beyond the limit and closed at once
};

}  // namespace server
}  // namespace nuvix
