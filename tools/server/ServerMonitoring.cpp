// What the reference server shows of itself: the monitor on its loop, the
// status it reports, and the users file read again on request.
#include <algorithm>

#include "tools/server/ReferenceServer.h"
#include "tools/server/UsersFile.h"
#include "tools/server/monitor/MonitorServer.h"

namespace nuvix {
namespace server {

namespace {

// Fractions are kept: a span of 1500 ms becomes 1.5.
double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

ClientStatus StatusOf(const ClientConnection& client, Clock::time_point now) {
    ClientStatus status;
    status.id = client.id;
    status.address = client.peer;
    // A client that is not authorized is reported with an empty name, even if its user field
    // already holds one.
    status.user = client.authorized ? client.user : std::string();
    status.subscriptions = client.keys.size();
    status.queuedBytes = client.output.Size();
    status.ageSeconds = Seconds(now - client.connectedAt);
    return status;
}

}  // namespace

// Passes on the result of Listen, negative on failure. The callback holds this, so the server must
// stay in place for as long as the monitor can ask for a status.
int ReferenceServer::StartMonitor(const std::string& host, int port, std::string* error) {
    if (!loop_.Ok()) {
        *error = "cannot start the event loop";
        return -1;
    }
    monitor_ = std::make_unique<MonitorServer>(loop_, log_, [this](size_t maxListed) { return Status(maxListed); });
    const int bound = monitor_->Listen(host, port, error);
    // Dropping a monitor that could not listen keeps monitor_ null, which SetMonitorListedClients
    // relies on to do nothing.
    if (bound < 0) monitor_.reset();
    return bound;
}

void ReferenceServer::SetMonitorListedClients(size_t maxListed) {
    if (monitor_ != nullptr) monitor_->SetListedClients(maxListed);
}

ServerStatus ReferenceServer::Status(size_t maxListed) const {
    // One time serves the uptime and every client's age, so the figures of one report agree.
    const Clock::time_point now = Clock::now();
    ServerStatus status;
    status.version = version_;
    status.uptimeSeconds = Seconds(now - startedAt_);
    status.counters = counters_;
    status.clients = clients_.size();
    status.keys = subscriptions_.Size();
    // Client ids grow with each accept, so the oldest clients are those
    // with the lowest ids.
    std::vector<const ClientConnection*> oldest;
    for (const auto& entry : clients_) {
        const ClientConnection& client = *entry.second;
        if (client.authorized) ++status.loggedIn;
        // Summed by client: a key held by two clients counts twice here.
        status.subscriptions += client.keys.size();
        status.queuedBytes += client.output.Size();
        oldest.push_back(&client);
    }
    const size_t listed = std::min(maxListed, oldest.size());
    // Only the listed part is put in order. With 5 clients and maxListed 2, the two lowest ids
    // come first and notListed becomes 3; with maxListed 0 nothing is sorted or listed.
    std::partial_sort(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(listed), oldest.end(),
                      [](const ClientConnection* a, const ClientConnection* b) { return a->id < b->id; });
    for (size_t i = 0; i < listed; ++i) status.listed.push_back(StatusOf(*oldest[i], now));
    status.notListed = oldest.size() - listed;
    if (backbone_ != nullptr) {
        status.hasBackbone = true;
        status.backbone = backbone_->Status();
    }
    return status;
}

void ReferenceServer::ReloadUsers() {
    if (usersFile_.empty()) {
        log_.Event("users not reloaded: the server was started without a users file");
        return;
    }
    UserTable fresh;
    std::string error;
    // Loading goes into a separate table, so a file that fails halfway leaves users_ as it was.
    if (!LoadUsersFile(usersFile_, &fresh, &error)) {
        log_.Event("users not reloaded, keeping %zu: %s", users_.Size(), error.c_str());
        return;
    }
    // The move comes before the log line, which therefore counts the new users.
    users_ = std::move(fresh);
    log_.Event("users reloaded from %s (%zu user%s)", usersFile_.c_str(), users_.Size(), users_.Size() == 1 ? "" : "s");
}

}  // namespace server
}  // namespace nuvix
