// Which clients subscribe to which key ("c:" + eight hex digits of a channel
// code, "s:" + a subject name). Fan-out looks a key up once and walks its
// subscribers in the order they subscribed. Add and Remove say when a key
// gets its first or loses its last subscriber, so that a backbone can
// follow the keys this process needs.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "tools/server/ClientConnection.h"
#include "tools/server/MessageBackbone.h"

namespace nuvix {
namespace server {

class SubscriptionTable {
public:
    // True when client is the first subscriber of key.
    bool Add(const std::string& key, ClientConnection* client);
    // True when client was the last subscriber of key.
    bool Remove(const std::string& key, ClientConnection* client);
    // The subscribers of key, or null when it has none.
    const std::vector<ClientConnection*>* Find(const std::string& key) const;
    // The keys with at least one subscriber.
    size_t Size() const { return subscribers_.size(); }

private:
    std::unordered_map<std::string, std::vector<ClientConnection*>> subscribers_;
};

// A subject name as sent, without its "%T" or "%Q" prefix: subscriptions and
// messages name the same subject with or without it.
std::string WithoutSubjectPrefix(const std::string& name);

}  // namespace server
}  // namespace nuvix
