// The seam between the reference server and a message backbone that links
// several server processes (a scale-out behind one address). The server
// hands every message a client publishes to the backbone and fans out what
// the backbone hands back; its own subscribers get the message either back
// from the backbone or directly (ReturnsOwnMessages), so that each
// subscriber of every process gets each message exactly once.
//
// Keys: "c:" followed by the channel code as 8 lowercase hexadecimal digits
// of its 4 bytes, or "s:" followed by the subject name (without a "%T" or
// "%Q" prefix). The line of a channel message is the exact line relayed to
// subscribers; the line of a subject message is the plain (unscrambled)
// line, which the server scrambles for each receiver.
//
// All calls come from the server's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/WireLayout.h"

namespace nuvix {
namespace server {

// The key of a four-byte channel code. Built for every published channel
// line (and checked for every line from a backbone), so without formatted
// printing.
inline std::string ChannelKey(const char* code) {
    static const char kDigits[] = "0123456789abcdef";
    std::string key("c:00000000");
    for (int i = 0; i < wire::kChannelCodeLength; ++i) {
        const unsigned char byte = static_cast<unsigned char>(code[i]);
        key[2 + 2 * i] = kDigits[byte >> 4];
        key[3 + 2 * i] = kDigits[byte & 15];
    }
    return key;
}

// The key of a subject name (without its "%T" or "%Q" prefix).
inline std::string SubjectKey(const std::string& subject) { return "s:" + subject; }

// The key of a plain (unscrambled) subject line: "s:" and the name behind
// its length byte, without a "%T" or "%Q" prefix. False for a line that is
// no subject line or whose name does not fit in it.
inline bool SubjectKeyOfLine(const char* line, size_t length, std::string* key) {
    if (length < static_cast<size_t>(wire::kSubjectNameOffset + wire::kSubjectBodyAfterName) ||
        static_cast<uint8_t>(line[0]) != wire::kSubjectMark) {
        return false;
    }
    const unsigned lengthByte = static_cast<unsigned char>(line[wire::kSubjectNameLengthOffset]);
    if (lengthByte < static_cast<unsigned>(wire::kLengthBias)) return false;
    size_t nameLength = lengthByte - wire::kLengthBias;
    if (wire::kSubjectNameOffset + nameLength > length) return false;
    const char* name = line + wire::kSubjectNameOffset;
    const size_t prefix = static_cast<size_t>(wire::kSubjectPrefixLength);
    if (nameLength > prefix && name[0] == '%' && (name[1] == 'T' || name[1] == 'Q')) {
        name += prefix;
        nameLength -= prefix;
    }
    key->assign("s:").append(name, nameLength);
    return true;
}

// What a backbone hands over may hold several consecutive lines of its key
// in line, each ended by its only line feed: a backbone that carries lines
// packed saves cutting them apart into one string each.
struct BackboneMessage {
    std::string key;
    std::string line;
    uint64_t lines = 0;  // how many lines it holds; 0 when not counted
};

// What a backbone tells the monitor; counts since it started.
struct BackboneStatus {
    const char* kind = "none";     // "redis", ...
    bool connected = false;        // the link that publishes is up
    uint64_t published = 0;        // messages handed on to the other servers
    uint64_t received = 0;         // messages taken from them
    uint64_t sendDropped = 0;      // lost on the way out (queue full, link broken)
    uint64_t receiveDropped = 0;   // refused on the way in
    uint64_t reconnects = 0;
    size_t outgoingBytes = 0;      // waiting to go out
    size_t incomingBytes = 0;      // waiting for the loop
};

class MessageBackbone {
public:
    virtual ~MessageBackbone() = default;
    // Sends a message to every process subscribed to key; never blocks.
    // The line is taken by value, so that the caller's copy moves in.
    virtual void Publish(const std::string& key, std::string line) = 0;
    // Publish of a line the caller keeps: a backbone that packs lines
    // copies it straight into the pack, without a string of its own.
    virtual void PublishBytes(const std::string& key, const char* line, size_t length) {
        Publish(key, std::string(line, length));
    }
    // Publish of count consecutive whole lines of key, each ended by its
    // only line feed, as the caller keeps them: a server whose backbone
    // does not return its own messages hands over a run of lines it has
    // fanned out in one piece. By default they go on one by one.
    virtual void PublishLines(const std::string& key, const char* lines, size_t length, uint64_t count) {
        (void)count;
        for (const char* end = lines + length; lines < end;) {
            const void* feed = std::memchr(lines, '\n', static_cast<size_t>(end - lines));
            const char* next = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
            PublishBytes(key, lines, static_cast<size_t>(next - lines));
            lines = next;
        }
    }
    // Called when the first local subscriber of key appears.
    virtual void Subscribe(const std::string& key) = 0;
    // Called when the last local subscriber of key is gone.
    virtual void Unsubscribe(const std::string& key) = 0;
    // A descriptor that is readable while messages wait to be taken.
    virtual int WakeFd() const = 0;
    // Appends the waiting messages to out without blocking.
    virtual void TakeIncoming(std::vector<BackboneMessage>& out) = 0;
    // The loop has handled one round of events. A backbone may hold what
    // Publish gave it until then, to hand it on in one go.
    virtual void EndOfTurn() {}
    // True when a published message also comes back to this process, which
    // then serves its own subscribers from what TakeIncoming hands over;
    // false when it goes only to the other processes, and the server gives
    // it to its own subscribers directly.
    virtual bool ReturnsOwnMessages() const { return true; }
    // For the monitor; called on the loop's thread, must not block for long.
    virtual BackboneStatus Status() const { return BackboneStatus(); }
};

}  // namespace server
}  // namespace nuvix
