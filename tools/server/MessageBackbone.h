// The seam between the reference server and whatever carries messages
// between several server processes. The server hands every message a client
// publishes to Publish and delivers to its own subscribers only what comes
// back through TakeIncoming, so each subscriber gets each message once, on
// the publishing server too. Keys: "c:" + the channel code as 8 lowercase
// hex digits of its 4 bytes, "s:" + the subject name. Lines: channel
// messages as relayed to subscribers, subject messages unscrambled.
// Every call comes from the server's loop thread.
#pragma once

#include <string>
#include <vector>

namespace nuvix {
namespace server {

struct BackboneMessage { std::string key; std::string line; };
class MessageBackbone { public: virtual ~MessageBackbone() = default;
  virtual void Publish(const std::string& key, const std::string& line) = 0; // never blocks
  virtual void Subscribe(const std::string& key) = 0;    // first local subscriber of key
  virtual void Unsubscribe(const std::string& key) = 0;  // last local subscriber gone
  virtual int WakeFd() const = 0;                        // readable when messages wait
  virtual void TakeIncoming(std::vector<BackboneMessage>& out) = 0; // drains, non-blocking
};

}  // namespace server
}  // namespace nuvix
