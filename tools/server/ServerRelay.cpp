// Subscriptions and fan-out. A published message goes to the backbone when
// one is set. A backbone that hands it back to this process too serves the
// local subscribers that way; otherwise (and without a backbone) the
// server gives it to them directly.
#include <algorithm>

#include "tools/server/BackboneLines.h"
#include "tools/server/LineFeeds.h"
#include "tools/server/ReferenceServer.h"
#include "tools/server/SameKey.h"

namespace nuvix {
namespace server {

bool ReferenceServer::AddSubscription(ClientConnection& client, const std::string& key) {
    FlushFanOut();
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
    FlushFanOut();
    if (client.keys.erase(key) == 0) return false;
    client.keyBytes -= key.size();
    if (subscriptions_.Remove(key, &client) && backbone_ != nullptr) backbone_->Unsubscribe(key);
    return true;
}

void ReferenceServer::RemoveAllSubscriptions(ClientConnection& client) {
    FlushFanOut();
    for (const std::string& key : client.keys) {
        if (subscriptions_.Remove(key, &client) && backbone_ != nullptr) backbone_->Unsubscribe(key);
    }
    client.keys.clear();
    client.keyBytes = 0;
}

// A channel line: four code bytes, the data, CR LF, relayed as it came,
// stored once in the turn's shared chunk for all its subscribers. A line of
// the same channel as the one before it joins that one's run. A backbone
// that returns the server's own messages serves its subscribers too; one
// that does not is given each run in one piece when the run is handed
// over (PublishRun), and a line no one here subscribes to on its own.
void ReferenceServer::PublishChannelLine(const char* line, size_t length) {
    ++counters_.messagesIn;
    const std::string key = ChannelKey(line);
    if (backbone_ != nullptr && backbone_->ReturnsOwnMessages()) {
        backbone_->PublishBytes(key, line, length);
        return;
    }
    bool sameRun = false;
    const std::vector<ClientConnection*>* subscribers = RunSubscribers(key, &sameRun);
    if (subscribers == nullptr) {
        if (backbone_ == nullptr) return;
        PublishRun();  // what came before goes to the backbone before it
        backbone_->PublishBytes(key, line, length);
        return;
    }
    counters_.messagesOut += subscribers->size();
    AddToRun(key, subscribers, sameRun, line, length, 1);
}

// The subscribers of key: the pending run's when the run is key's.
const std::vector<ClientConnection*>* ReferenceServer::RunSubscribers(const std::string& key, bool* sameRun) {
    *sameRun = fanOut_.subscribers != nullptr && SameKey(fanOut_.key, key);
    return *sameRun ? fanOut_.subscribers : subscriptions_.Find(key);
}

// Stores the lines in the turn's shared chunk and adds them to the pending
// run of key: to the run itself when they follow it in its chunk, else to
// a new run, the old one handed over first. unpublishedLines lines of them
// are still to go to the backbone; 0 for lines that came from it.
void ReferenceServer::AddToRun(const std::string& key, const std::vector<ClientConnection*>* subscribers,
                               bool sameRun, const char* lines, size_t length, uint64_t unpublishedLines) {
    const ChunkRange range = turnChunks_.Add(lines, length);
    const bool fromBackbone = unpublishedLines == 0;
    if (sameRun && range.begin == fanOut_.end && *range.chunk == fanOut_.chunk) {
        if (fromBackbone) PublishRun();  // the server's own lines before these
        fanOut_.end = range.end;
        if (fromBackbone) fanOut_.published = range.end;
        fanOut_.unpublishedLines += unpublishedLines;
        return;
    }
    FlushFanOut();
    fanOut_.key = key;
    fanOut_.subscribers = subscribers;
    fanOut_.chunk = *range.chunk;
    fanOut_.begin = range.begin;
    fanOut_.end = range.end;
    fanOut_.published = fromBackbone ? range.end : range.begin;
    fanOut_.unpublishedLines = unpublishedLines;
}

// The lines of the run not yet given to a backbone that does not return
// them go to it, in one piece.
void ReferenceServer::PublishRun() {
    if (backbone_ == nullptr || fanOut_.subscribers == nullptr || fanOut_.published == fanOut_.end) return;
    backbone_->PublishLines(fanOut_.key, fanOut_.chunk->bytes.data() + fanOut_.published,
                            fanOut_.end - fanOut_.published, fanOut_.unpublishedLines);
    fanOut_.published = fanOut_.end;
    fanOut_.unpublishedLines = 0;
}

void ReferenceServer::FlushFanOut() {
    if (fanOut_.subscribers == nullptr) return;
    PublishRun();
    // Taken first: a subscriber dropped on the way flushes again, finding
    // nothing.
    const std::vector<ClientConnection*>& subscribers = *fanOut_.subscribers;
    fanOut_.subscribers = nullptr;
    const ChunkRange range{&fanOut_.chunk, fanOut_.begin, fanOut_.end};
    for (ClientConnection* subscriber : subscribers) SendShared(*subscriber, range);
    fanOut_.chunk.reset();
}

// A subject line, unscrambled: its name sits behind a length byte.
void ReferenceServer::PublishSubjectLine(std::string plainLine) {
    std::string key;
    if (!SubjectKeyOfLine(plainLine.data(), plainLine.size(), &key)) return;
    ++counters_.messagesIn;
    if (backbone_ == nullptr || !backbone_->ReturnsOwnMessages()) FanOutSubjectLines(key, plainLine);
    if (backbone_ != nullptr) backbone_->Publish(key, std::move(plainLine));
}

void ReferenceServer::HandleBackbone() {
    std::vector<BackboneMessage> incoming;
    backbone_->TakeIncoming(incoming);
    for (const BackboneMessage& message : incoming) {
        // A backbone carries only channel ("c:") and subject ("s:") keys.
        if (message.key.compare(0, 2, "c:") == 0) {
            RelayChannelLines(message.key, message.line, message.lines);
        } else {
            FanOutSubjectLines(message.key, message.line, message.lines);
        }
    }
}

// Channel lines from the backbone join the pending run as the server's own
// do, so that consecutive messages of one channel reach each subscriber as
// one range. They came from the backbone: the run marks them as given to
// it already.
void ReferenceServer::RelayChannelLines(const std::string& key, const std::string& lines, uint64_t lineCount) {
    if (lines.empty()) return;
    bool sameRun = false;
    const std::vector<ClientConnection*>* subscribers = RunSubscribers(key, &sameRun);
    if (subscribers == nullptr) return;
    if (lineCount == 0) lineCount = CountLineFeeds(lines.data(), lines.size());
    counters_.messagesOut += subscribers->size() * (lineCount > 0 ? lineCount : 1);
    AddToRun(key, subscribers, sameRun, lines.data(), lines.size(), 0);
}

// Subject lines, scrambled per receiver, each line on its own (lines may
// hold several lines of the key; counted here unless lineCount says how
// many). Channel lines take the shared run (RelayChannelLines).
void ReferenceServer::FanOutSubjectLines(const std::string& key, const std::string& lines, uint64_t lineCount) {
    FlushFanOut();
    const std::vector<ClientConnection*>* subscribers = subscriptions_.Find(key);
    if (subscribers == nullptr) return;
    if (lineCount == 0) lineCount = CountLineFeeds(lines.data(), lines.size());
    counters_.messagesOut += subscribers->size() * (lineCount > 0 ? lineCount : 1);
    const size_t firstEnd = lines.find('\n');
    if (firstEnd == std::string::npos || firstEnd + 1 == lines.size()) {
        for (ClientConnection* subscriber : *subscribers) SendScrambled(*subscriber, lines);
        return;
    }
    for (size_t begin = 0; begin < lines.size();) {
        const size_t end = std::min(lines.find('\n', begin), lines.size() - 1) + 1;
        const std::string line = lines.substr(begin, end - begin);
        for (ClientConnection* subscriber : *subscribers) SendScrambled(*subscriber, line);
        begin = end;
    }
}

}  // namespace server
}  // namespace nuvix
