#include "tools/server/SubscriptionTable.h"

#include <algorithm>
#include <cstdio>

namespace nuvix {
namespace server {

bool SubscriptionTable::Add(const std::string& key, ClientConnection* client) {
    std::vector<ClientConnection*>& list = subscribers_[key];
    list.push_back(client);
    return list.size() == 1;
}

bool SubscriptionTable::Remove(const std::string& key, ClientConnection* client) {
    auto found = subscribers_.find(key);
    if (found == subscribers_.end()) return false;
    std::vector<ClientConnection*>& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), client), list.end());
    if (!list.empty()) return false;
    subscribers_.erase(found);
    return true;
}

const std::vector<ClientConnection*>* SubscriptionTable::Find(const std::string& key) const {
    auto found = subscribers_.find(key);
    return found == subscribers_.end() ? nullptr : &found->second;
}

std::string ChannelKey(const char* code) {
    char key[11];
    std::snprintf(key, sizeof key, "c:%02x%02x%02x%02x", static_cast<unsigned char>(code[0]),
                  static_cast<unsigned char>(code[1]), static_cast<unsigned char>(code[2]),
                  static_cast<unsigned char>(code[3]));
    return key;
}

std::string SubjectKey(const std::string& subject) { return "s:" + subject; }

}  // namespace server
}  // namespace nuvix
