#include <cstdlib>
#include <cstring>

#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "support/TrafficLog.h"

namespace nuvix {

namespace {

// Hands the plain line, zero-terminated, to the outgoing traffic log. The
// copy is the only allocation on the send path; without memory the record
// is lost and the line still goes out.
void LogPlainLine(const uint8_t* line, int length) {
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return;
    if (length > 0) std::memcpy(copy, line, static_cast<size_t>(length));
    copy[length] = '\0';
    LogOutgoing(copy);
    std::free(copy);
}

}  // namespace

// Logs, scrambles in place and writes one whole line. The caller's buffer
// stays scrambled whatever the write's outcome; a caller that wants to send
// again must build the line again. SendRaw serialises the write with every
// other line write of this connection.
int Nuvix2TCP::SendLine(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0 || length < 0) return 0;
    const uint32_t epoch = PrepareLine(buffer, start, length);
    return SendInEpoch(buffer, start, length, epoch);
}

uint32_t Nuvix2TCP::PrepareLine(uint8_t* buffer, int start, int length) {
    // Read before the seed: a login that begins after this point changes the
    // epoch, and the line, scrambled with the old seed, is then refused.
    const uint32_t epoch = loginEpoch.load();
    LogPlainLine(buffer + start, length);
    ScrambleLine(buffer, start, length, scrambleSeed.load());
    return epoch;
}

// SendLine over a zero-terminated text. The text is scrambled in place, so
// it must be the caller's own writable buffer.
int Nuvix2TCP::SendString(const char* text) {
    if (text == nullptr) return 0;
    return SendLine(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), 0, static_cast<int>(std::strlen(text)));
}

int Nuvix2TCP::UnscrambleLine(uint8_t* buffer, int start, int length) {
    return nuvix::UnscrambleLine(buffer, start, length, scrambleSeed.load());
}

}  // namespace nuvix
