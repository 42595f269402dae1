// Reading the replies of the login: lines from the proxy and the server, the
// proxy's verdict on the tunnel, and the recognition of the init line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/LoginLines.h"
#include "support/OwnedText.h"
#include "support/TrafficLog.h"

namespace nuvix {

namespace {

bool Contains(const uint8_t* line, int length, const char* needle) {
    const uint8_t* end = line + length;
    const size_t n = std::strlen(needle);
    return std::search(line, end, needle, needle + n) != end;
}

}  // namespace

namespace {

// Takes the first reply line where it lies; a line longer than the
// capacity (or a rest that reaches it without a line feed) fails the login.
struct ReplyLine {
    uint8_t* at = nullptr;
    int length = 0;
    bool Stopped() const { return length != 0; }
    void Line(uint8_t* line, size_t n) {
        at = line;
        length = static_cast<int>(n);
    }
    void LongLine(size_t) { length = kLineTooLong; }
};

}  // namespace

int Nuvix2TCP::ReadReplyLine(uint8_t** line, int capacity, uint64_t deadline) {
    const int limit = std::min(capacity, receiveCapacity);
    if (deadline == 0) deadline = Now() + static_cast<uint64_t>(replyTimeout.load());
    LineCutter cutter(static_cast<size_t>(limit));
    for (;;) {
        ReplyLine reply;
        uint8_t* buffer = receiveBuffer.Data();
        const size_t used = cutter.Cut(buffer + replyStart, static_cast<size_t>(receiveFill - replyStart), reply);
        if (reply.length != 0) {
            if (reply.length < 0) return reply.length;
            *line = reply.at;
            // The rest stays where it is until more bytes are needed: moving
            // it after every line would cost the whole rest per line.
            replyStart += static_cast<int>(used);
            return reply.length;
        }
        KeepUnreadReplies();
        const uint64_t now = Now();
        if (now >= deadline) return kNothingReceived;
        const uint64_t left = deadline - now;
        const int room = receiveBuffer.RoomBehind(receiveFill, limit);
        if (room == 0) return kNothingReceived;  // no memory to grow for a longer line
        const int n = StreamReceive(buffer, receiveFill, room,
                                      left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left));
        if (n <= 0) return kNothingReceived;
        receiveFill += n;
        receiveBuffer.GrowIfFull(receiveFill);
    }
}

void Nuvix2TCP::KeepUnreadReplies() {
    if (replyStart == 0) return;
    const int rest = receiveFill - replyStart;
    if (rest > 0) std::memmove(receiveBuffer.Data(), receiveBuffer.Data() + replyStart, static_cast<size_t>(rest));
    receiveFill = rest;
    replyStart = 0;
}

int Nuvix2TCP::ProxyHandshake(const char* request) {
    WriteLine(reinterpret_cast<const uint8_t*>(request), 0, static_cast<int>(std::strlen(request)));
    uint8_t* line = nullptr;
    // The proxy's whole reply comes within one reply time limit.
    const uint64_t deadline = Now() + static_cast<uint64_t>(replyTimeout.load());
    int m = ReadReplyLine(&line, kReplyLineCapacity, deadline);
    if (m < 0 || !Contains(line, m, " 200 ")) return 0;
    // Skip the header lines up to the empty line that ends the reply.
    do {
        m = ReadReplyLine(&line, kReplyLineCapacity, deadline);
        if (m < 0) return 0;
    } while (m >= 3);
    return 1;
}

int Nuvix2TCP::HandleInitLine(uint8_t* buffer, int start, int length) {
    if (length < 4) return kNotAnInitLine;
    uint8_t* line = buffer + start;
    const size_t n = static_cast<size_t>(length);
    if (!IsInitLine(line, n)) {
        UnscrambleLine(buffer, start, length);
        if (!IsInitLine(line, n)) return kNotAnInitLine;
    }
    LogIncoming("initMessage::received xinit");
    std::string token;
    // The last two bytes are taken to be CR LF. Without a token there is
    // nothing to seed the scramble with: the line is skipped and the login
    // goes on waiting for a proper init line.
    if (!ReadInitToken(line, n - 2, &token)) return kNotAnInitLine;
    std::memset(initToken, 0, sizeof initToken);
    std::strncpy(initToken, token.c_str(), sizeof initToken - 1);
    scrambleSeed.store(ComputeScrambleSeed(initToken));
    return kInitLineSeen;
}

}  // namespace nuvix
