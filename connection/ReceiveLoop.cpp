// The receive loop: runs on the receive thread from the end of a login until
// the connection ends. It cuts the incoming bytes into lines in place, keeps
// a silent connection alive with "xpin", gives it up after keepAliveTimeout
// seconds without a complete line, and reports the loss unless the end was
// asked for with Quit.
#include <cstring>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/KeepAliveLines.h"

namespace nuvix {

namespace {

// One line to the observer (if any) and then to the line handler.
void HandOver(Nuvix2TCP& connection, int start, int length) {
    uint8_t* buffer = connection.receiveBuffer.get();
    if (connection.lineObserver != nullptr) {
        connection.lineObserver(connection.lineObserverContext, buffer + start, length);
    }
    connection.HandleLine(buffer, start, length);
}

// The receive loop's side of the line cutter: each line goes first to the
// look-ahead unscramble of subject lines, then to the observer and the
// handler. Once Quit was asked for, no line is handed over any more.
struct ReceivedLines {
    Nuvix2TCP& connection;
    int fill;
    bool handed = false;

    bool Stopped() const { return connection.quitRequested.load() != 0; }
    void Line(uint8_t* line, size_t length) {
        const int start = static_cast<int>(line - connection.receiveBuffer.get());
        connection.UnscrambleSubjectLinesAhead(start, fill);
        HandOver(connection, start, static_cast<int>(length));
        handed = true;
    }
    void LongLine() {}
};

// Hands every line held in the buffer to the handler, in order, each with
// its line feed; then keeps only the unfinished remainder, at the front (the
// cutter drops a remainder that fills the whole buffer, and the rest of its
// line). True when at least one line was handed over.
bool CutLines(Nuvix2TCP& connection) {
    uint8_t* buffer = connection.receiveBuffer.get();
    const int fill = connection.receiveFill;
    ReceivedLines lines{connection, fill};
    const int used = static_cast<int>(connection.lineCutter.Cut(buffer, static_cast<size_t>(fill), lines));
    // Every line unscrambled ahead was complete, so it has been handed over
    // by now (after a Quit none is handed over any more).
    connection.core.ForgetUnscrambledAhead();
    const int remainder = fill - used;
    if (used > 0 && remainder > 0) std::memmove(buffer, buffer + used, static_cast<size_t>(remainder));
    connection.receiveFill = remainder;
    return lines.handed;
}

// One receive wait that ended empty, idleCount of them in a row now. False
// when the keep-alive limit is reached and the loop must end. The limit is
// read afresh so that a changed keepAliveTimeout counts at once.
bool OnQuietPeriod(Nuvix2TCP& connection, int idleCount) {
    if (connection.authorized.load() == 0) connection.ReportStatus(NUVIX_AUTHORIZATION_TIMEOUT, nullptr, "Authorization timeout");
    if (idleCount >= connection.keepAliveTimeout.load() / 10) return false;
    if (idleCount % 2 == 0) connection.SendRaw(kPingLine.Bytes(), 0, kPingLine.length);
    return true;
}

}  // namespace

void Nuvix2TCP::ReceiveLoop() {
    // The login hands over whatever it read behind the init line; a count
    // outside the buffer would be a fault, never something to index with.
    if (receiveFill < 0 || receiveFill >= receiveCapacity) receiveFill = 0;
    lineCutter.Reset();
    core.ForgetUnscrambledAhead();
    // Complete lines that came in the same chunk as the init line are handled
    // before the first wait: the peer may be waiting for an answer to one of
    // them, and left in the buffer they would only be looked at when more
    // bytes arrive (or run together into one line at the final hand-over).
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

    // An unfinished last line still goes to the handler, as it is (unless
    // it is the tail of a dropped one, or the end was asked for).
    if (receiveFill > 0 && !lineCutter.Dropping() && quitRequested.load() == 0) {
        const int length = receiveFill;
        receiveFill = 0;
        HandOver(*this, 0, length);
    }
    receiveFill = 0;
    channel.Close();
    ExpirePendingMessages();
    if (!QuitRequested()) ReportStatus(NUVIX_CONNECTION_LOST, nullptr, "Connection Lost");
}

}  // namespace nuvix
