/*
 * Maps each key to its list of subscribers; an entry exists only while its list holds a client.
 * Add and Remove report the change from none to one and back, which the relay passes to a
 * backbone.
 */
#include "tools/server/SubscriptionTable.h"

#include <algorithm>

#include "protocol/SubjectName.h"

namespace nuvix {
namespace server {

bool SubscriptionTable::Add(const std::string& key, ClientConnection* client) {
    std::vector<ClientConnection*>& list = subscribers_[key];
    list.push_back(client);
    return list.size() == 1;
}

// An unknown key, or a client not in the list, gives false. std::remove keeps the others in
// subscription order.
bool SubscriptionTable::Remove(const std::string& key, ClientConnection* client) {
    auto found = subscribers_.find(key);
    if (found == subscribers_.end()) return false;
    std::vector<ClientConnection*>& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
    if (!list.empty()) return false;
    subscribers_.erase(found);
    return true;
}

// The pending fan-out run keeps this pointer, so the relay flushes before it changes the table.
const std::vector<ClientConnection*>* SubscriptionTable::Find(const std::string& key) const {
    auto found = subscribers_.find(key);
    return found == subscribers_.end() ? nullptr : &found->second;
}

std::string WithoutSubjectPrefix(const std::string& name) {
    return name.substr(static_cast<size_t>(SubjectPrefixLength(name.data(), name.size())));
}

}  // namespace server
}  // namespace nuvix
