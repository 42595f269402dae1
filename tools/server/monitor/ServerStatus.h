// A picture of the server at one moment, taken on the loop's thread for the
// monitor: the counters, the gauges and a bounded list of clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/server/MessageBackbone.h"
#include "tools/server/ServerCounters.h"

namespace nuvix {
namespace server {

struct ClientStatus {
    uint64_t id = 0;
    std::string address;       // "address:port"
    std::string user;          // empty before the login
    size_t subscriptions = 0;
    size_t queuedBytes = 0;    // output waiting to be written
    double ageSeconds = 0;
};

struct ServerStatus {
    std::string version;
    double uptimeSeconds = 0;
    ServerCounters counters;
    size_t clients = 0;
    size_t loggedIn = 0;
    size_t subscriptions = 0;  // held by all clients together
    size_t keys = 0;           // distinct channels and subjects subscribed to
    size_t queuedBytes = 0;    // all clients' waiting output
    std::vector<ClientStatus> listed;  // the oldest clients, up to the cap
    size_t notListed = 0;              // the clients beyond the cap
    bool hasBackbone = false;
    BackboneStatus backbone;
};

}  // namespace server
}  // namespace nuvix
