// Reading the replies of the login: lines from the proxy and the server, the
// proxy's verdict on the tunnel, and the recognition of the init line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "connection/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/SplitLineWords.h"
#include "support/OwnedText.h"
#include "support/TrafficLog.h"

namespace nuvix {

namespace {

bool Contains(const uint8_t* line, int length, const char* needle) {
    const uint8_t* end = line + length;
    const size_t n = std::strlen(needle);
    return std::search(line, end, needle, needle + n) != end;
}

bool IsInitLine(const uint8_t* line) { return std::memcmp(line, "xini", 4) == 0; }

}  // namespace

int Nuvix2TCP::ReadReplyLine(uint8_t* out, int capacity, uint64_t deadline) {
    uint8_t* buffer = receiveBuffer.get();
    const int limit = std::min(capacity, receiveCapacity);
    if (deadline == 0) deadline = Now() + static_cast<uint64_t>(replyTimeout.load());
    for (;;) {
        const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(buffer, '\n', static_cast<size_t>(receiveFill)));
        if (lf != nullptr) {
            const int m = static_cast<int>(lf - buffer) + 1;
            if (m > capacity) return kLineTooLong;
            std::memcpy(out, buffer, static_cast<size_t>(m));
            std::memmove(buffer, buffer + m, static_cast<size_t>(receiveFill - m));
            receiveFill -= m;
            return m;
        }
        if (receiveFill >= limit) return kLineTooLong;
        const uint64_t now = Now();
        if (now >= deadline) return kNothingReceived;
        const uint64_t left = deadline - now;
        const int n = channel.Receive(buffer, receiveFill, limit - receiveFill,
                                      left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left));
        if (n <= 0) return kNothingReceived;
        receiveFill += n;
    }
}

int Nuvix2TCP::ProxyHandshake(const char* request) {
    WriteLine(reinterpret_cast<const uint8_t*>(request), 0, static_cast<int>(std::strlen(request)));
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[kReplyLineCapacity]);
    if (!line) return 0;
    // The proxy's whole reply comes within one reply time limit.
    const uint64_t deadline = Now() + static_cast<uint64_t>(replyTimeout.load());
    int m = ReadReplyLine(line.get(), kReplyLineCapacity, deadline);
    if (m < 0 || !Contains(line.get(), m, " 200 ")) return 0;
    // Skip the header lines up to the empty line that ends the reply.
    do {
        m = ReadReplyLine(line.get(), kReplyLineCapacity, deadline);
        if (m < 0) return 0;
    } while (m >= 3);
    return 1;
}

int Nuvix2TCP::HandleInitLine(uint8_t* buffer, int start, int length) {
    if (length < 4) return kNotAnInitLine;
    uint8_t* line = buffer + start;
    if (!IsInitLine(line)) {
        UnscrambleLine(buffer, start, length);
        if (!IsInitLine(line)) return kNotAnInitLine;
    }
    LogIncoming("initMessage::received xinit");
    OwnedText words[3];
    // The last two bytes are taken to be CR LF.
    const int count = SplitLineWords(buffer, start, length - 2, words);
    // Without a token there is nothing to seed the scramble with: the line is
    // skipped and the login goes on waiting for a proper init line.
    if (count < 2) return kNotAnInitLine;
    std::memset(initToken, 0, sizeof initToken);
    std::strncpy(initToken, words[1].Text(), sizeof initToken - 1);
    scrambleSeed.store(ComputeScrambleSeed(initToken));
    return kInitLineSeen;
}

}  // namespace nuvix
