// The receive loop: runs on the receive thread from the end of a login until
// the connection ends. It cuts the incoming bytes into lines in place, keeps
// a silent connection alive with "xpin", gives it up after keepAliveTimeout
// seconds without a complete line, and reports the loss unless the end was
// asked for with Quit. An unfinished line at the end is dropped.
#include <cstring>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/KeepAliveLines.h"

namespace nuvix {

namespace {

// The receive loop's part in a turn of the core: no line is handed over once
// Quit was asked for; the observer (a test seam) sees each line first, as it
// came in, and then the look-ahead unscramble is left out.
struct LoopHooks {
    Nuvix2TCP& connection;
    bool Stopped() const { return connection.quitRequested.load() != 0; }
    bool LookAhead() const { return connection.lineObserver == nullptr; }
    void BeforeLine(int start, int length) {
        if (connection.lineObserver != nullptr) {
            connection.lineObserver(connection.lineObserverContext, connection.receiveBuffer.Data() + start, length);
        }
    }
};

// Hands every line held in the buffer to the core, in order, and keeps the
// unfinished rest. True when at least one line was handed over.
bool CutLines(Nuvix2TCP& connection) {
    LoopHooks hooks{connection};
    bool handed = false;
    connection.receiveFill = connection.core.TakeLines(connection.lineCutter, connection.receiveBuffer.Data(),
                                                       connection.receiveFill, hooks, &handed);
    return handed;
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
    if (receiveFill < 0 || receiveFill >= receiveBuffer.Capacity() || receiveFill > receiveBuffer.Size()) receiveFill = 0;
    lineCutter.Reset();
    core.ForgetUnscrambledAhead();
    // Complete lines that came in the same chunk as the init line are handled
    // before the first wait: the peer may be waiting for an answer to one of
    // them, and left in the buffer they would only be looked at when more
    // bytes arrive.
    if (receiveFill > 0) CutLines(*this);

    int idleCount = 0;
    for (;;) {
        // No room: the buffer is still at its start with a line longer than
        // it, and the memory to grow ran out; the connection cannot go on.
        // Grown, it has room while lines are taken: the cutter leaves less
        // than the longest line unused.
        const int room = receiveBuffer.RoomBehind(receiveFill, receiveBuffer.Capacity());
        if (room == 0) break;
        const int received = StreamReceive(receiveBuffer.Data(), receiveFill, room, receiveWaitMs);
        if (received > 0) {
            receiveFill += received;
            receiveBuffer.GrowIfFull(receiveFill);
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
    StreamClose();
    ExpirePendingMessages();
    if (!QuitRequested()) ReportStatus(NUVIX_CONNECTION_LOST, nullptr, "Connection Lost");
}

}  // namespace nuvix
