// The loop of SocketChannel::SendAll, the same on every backend; each backend
// supplies its own wait, check and send.
#pragma once

namespace nuvix {

// Sends length bytes in pieces: tries the send at once, and only when it
// would block or took part of the bytes waits up to waitMs for writability
// before the next piece; gives up once the waits that timed out have used
// budgetMs (the budget is never refilled), or as soon as the channel was
// closed, a wait failed or a send failed. A line that fits the socket's
// buffer thus costs one send and no wait.
//   waitWritable(waitMs): > 0 writable, 0 timed out, < 0 failed;
//   stillCurrent(): false once the channel was closed meanwhile;
//   sendSome(sent): bytes written from offset sent (> 0), 0 when the send
//     would block (wait again), < 0 when it failed.
// 1 when all bytes went out (also for length <= 0), 0 otherwise; *sentOut,
// when given, receives the number of bytes that went out either way.
template <typename Wait, typename StillCurrent, typename SendSome>
int SendWithinBudget(int length, int waitMs, int budgetMs, Wait waitWritable, StillCurrent stillCurrent,
                     SendSome sendSome, int* sentOut = nullptr) {
    int localSent = 0;
    int& sent = sentOut != nullptr ? *sentOut : localSent;
    sent = 0;
    bool wait = false;
    while (sent < length) {
        if (wait) {
            const int ready = waitWritable(waitMs);
            if (!stillCurrent()) return 0;
            if (ready == 0) {
                budgetMs -= waitMs;
                if (budgetMs <= 0) return 0;
                continue;
            }
            if (ready < 0) return 0;
        } else if (!stillCurrent()) {
            return 0;
        }
        const int n = sendSome(sent);
        if (n < 0) return 0;
        sent += n;
        wait = true;  // blocked, or the buffer took only part: wait before the next piece
    }
    return 1;
}

}  // namespace nuvix
