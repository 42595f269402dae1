// Subscriptions and fan-out. A published message goes to the backbone when
// one is set (and comes back from it to the local subscribers), otherwise
// straight to the local subscribers.
#include "protocol/WireLayout.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace server {

bool ReferenceServer::AddSubscription(ClientConnection& client, const std::string& key) {
    // Long names are cheap to send and dear to keep: the bytes count too.
    if (client.keys.size() >= kMaxSubscriptionsPerClient ||
        client.keyBytes + key.size() > settings_.maxSubscriptionBytes) {
        return false;
    }
    client.keys.insert(key);
    client.keyBytes += key.size();
    if (subscriptions_.Add(key, &client) && backbone_ != nullptr) backbone_->Subscribe(key);
    return true;
}

bool ReferenceServer::RemoveSubscription(ClientConnection& client, const std::string& key) {
    if (client.keys.erase(key) == 0) return false;
    client.keyBytes -= key.size();
    if (subscriptions_.Remove(key, &client) && backbone_ != nullptr) backbone_->Unsubscribe(key);
    return true;
}

void ReferenceServer::RemoveAllSubscriptions(ClientConnection& client) {
    for (const std::string& key : client.keys) {
        if (subscriptions_.Remove(key, &client) && backbone_ != nullptr) backbone_->Unsubscribe(key);
    }
    client.keys.clear();
    client.keyBytes = 0;
}

// A channel line: four code bytes, the data, CR LF, relayed as it came.
void ReferenceServer::PublishChannelLine(const char* line, size_t length) {
    ++counters_.messagesIn;
    const std::string key = ChannelKey(line);
    if (backbone_ != nullptr) {
        backbone_->Publish(key, std::string(line, length));
        return;
    }
    const std::vector<ClientConnection*>* subscribers = subscriptions_.Find(key);
    if (subscribers == nullptr) return;
    counters_.messagesOut += subscribers->size();
    for (ClientConnection* subscriber : *subscribers) Send(*subscriber, line, length);
}

// A subject line, unscrambled: its name sits behind a length byte.
void ReferenceServer::PublishSubjectLine(std::string plainLine) {
    std::string key;
    if (!SubjectKeyOfLine(plainLine.data(), plainLine.size(), &key)) return;
    ++counters_.messagesIn;
    if (backbone_ != nullptr) {
        backbone_->Publish(key, std::move(plainLine));
    } else {
        FanOut(key, plainLine);
    }
}

void ReferenceServer::HandleBackbone() {
    std::vector<BackboneMessage> incoming;
    backbone_->TakeIncoming(incoming);
    for (const BackboneMessage& message : incoming) FanOut(message.key, message.line);
}

// Channel lines travel as they are, subject lines scrambled per receiver.
void ReferenceServer::FanOut(const std::string& key, const std::string& line) {
    const std::vector<ClientConnection*>* subscribers = subscriptions_.Find(key);
    if (subscribers == nullptr) return;
    counters_.messagesOut += subscribers->size();
    const bool subject = key.compare(0, 2, "s:") == 0;
    for (ClientConnection* subscriber : *subscribers) {
        if (subject) {
            SendScrambled(*subscriber, line);
        } else {
            Send(*subscriber, line);
        }
    }
}

}  // namespace server
}  // namespace nuvix
