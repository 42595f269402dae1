// The receive loop: runs on the receive thread from the end of a login until
// the connection ends. It cuts the incoming bytes into lines in place, keeps
// a silent connection alive with "xpin", gives it up after keepAliveTimeout
// seconds without a complete line, and reports the loss unless the end was
// asked for with Quit. An unfinished line at the end is dropped.
#include <cstring>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"

namespace nuvix {

namespace {

const uint8_t kPingLine[] = {'x', 'p', 'i', 'n', '\r', '\n'};

// One line to the observer (if any) and then to the line handler.
void HandOver(Nuvix2TCP& connection, int start, int length) {
    uint8_t* buffer = connection.receiveBuffer.get();
    if (connection.lineObserver != nullptr) {
        connection.lineObserver(connection.lineObserverContext, buffer + start, length);
    }
    connection.HandleLine(buffer, start, length);
}

// Hands every line held in the buffer to the handler, in order, each with
// its line feed; then keeps only the unfinished remainder, at the front. A
// remainder that fills the whole buffer can never become a line: it is
// dropped, and so is the rest of that line up to its line feed (its tail
// would otherwise pass as a line of its own). Once Quit was asked for, no
// line is handed over any more. True when at least one line was handed over.
bool CutLines(Nuvix2TCP& connection) {
    uint8_t* buffer = connection.receiveBuffer.get();
    const int fill = connection.receiveFill;
    int lineStart = 0;
    if (connection.skipToLineEnd) {
        const void* found = std::memchr(buffer, '\n', static_cast<size_t>(fill));
        if (found == nullptr) {
            connection.receiveFill = 0;
            return false;
        }
        connection.skipToLineEnd = false;
        lineStart = static_cast<int>(static_cast<const uint8_t*>(found) - buffer) + 1;
    }
    while (lineStart < fill && connection.quitRequested.load() == 0) {
        // Searched after each hand-over: the handler may rewrite its own line.
        const void* found = std::memchr(buffer + lineStart, '\n', static_cast<size_t>(fill - lineStart));
        if (found == nullptr) break;
        const int end = static_cast<int>(static_cast<const uint8_t*>(found) - buffer) + 1;
        connection.UnscrambleSubjectLinesAhead(lineStart, fill);
        HandOver(connection, lineStart, end - lineStart);
        lineStart = end;
    }
    // Every line unscrambled ahead was complete, so it has been handed over
    // by now (after a Quit none is handed over any more).
    connection.unscrambledAhead = 0;
    const int remainder = fill - lineStart;
    if (remainder >= connection.receiveCapacity) {
        connection.receiveFill = 0;
        connection.skipToLineEnd = true;
        return false;
    }
    if (lineStart > 0 && remainder > 0) {
        std::memmove(buffer, buffer + lineStart, static_cast<size_t>(remainder));
    }
    connection.receiveFill = remainder;
    return lineStart > 0;
}

// One receive wait that ended empty, idleCount of them in a row now. False
// when the keep-alive limit is reached and the loop must end. The limit is
// read afresh so that a changed keepAliveTimeout counts at once.
bool OnQuietPeriod(Nuvix2TCP& connection, int idleCount) {
    if (connection.authorized.load() == 0) connection.ReportStatus(NUVIX_AUTHORIZATION_TIMEOUT, nullptr, "Authorization timeout");
    if (idleCount >= connection.keepAliveTimeout.load() / 10) return false;
    if (idleCount % 2 == 0) connection.SendRaw(kPingLine, 0, static_cast<int>(sizeof kPingLine));
    return true;
}

}  // namespace

void Nuvix2TCP::ReceiveLoop() {
    // The login hands over whatever it read behind the init line; a count
    // outside the buffer would be a fault, never something to index with.
    if (receiveFill < 0 || receiveFill >= receiveCapacity) receiveFill = 0;
    skipToLineEnd = false;
    unscrambledAhead = 0;
    // Complete lines that came in the same chunk as the init line are handled
    // before the first wait: the peer may be waiting for an answer to one of
    // them, and left in the buffer they would only be looked at when more
    // bytes arrive.
    if (receiveFill > 0) CutLines(*this);

    int idleCount = 0;
    for (;;) {
        const int received =
            channel.Receive(receiveBuffer.get(), receiveFill, receiveCapacity - receiveFill, receiveWaitMs);
        if (received > 0) {
            receiveFill += received;
            if (CutLines(*this)) idleCount = 0;
        } else if (received == kReceiveTimedOut) {
            if (!OnQuietPeriod(*this, ++idleCount)) break;
        } else {
            break;  // peer closed, receive failed, or Quit closed the socket
        }
        ExpirePendingMessages();
    }

    // Bytes after the last line feed are not a line: a peer that ends the
    // connection in the middle of a line (a server dropping a slow reader,
    // or stopping with a backlog) cut it, and handed over it would arrive as
    // a message with its end missing. They are dropped.
    receiveFill = 0;
    channel.Close();
    ExpirePendingMessages();
    if (!QuitRequested()) ReportStatus(NUVIX_CONNECTION_LOST, nullptr, "Connection Lost");
}

}  // namespace nuvix
