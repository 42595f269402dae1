// The connection's only door to the network: one blocking IPv4 TCP socket.
//
// Thread contract: Open runs only while no other thread sends or receives on
// the channel (the login); a Close from another thread ends a connect that
// hangs, and Open then fails. SendAll and Receive may run on different
// threads at once, and Close
// may be called from any thread at any moment: it wakes a thread waiting in
// SendAll or Receive at once, and the descriptor is released only after the
// last such thread has stopped using it, so no thread ever touches a
// descriptor number that was closed and reused elsewhere.
#pragma once

#include <cstdint>

namespace nuvix {

// Results of SocketChannel::Receive.
enum ReceiveResult : int {
    kReceiveNotReady = 0,   // the wait ended but the socket was not readable
    kReceiveClosed = -1,    // channel closed, or the peer closed the connection
    kReceiveFailed = -2,    // the wait or the receive failed
    kReceiveTimedOut = -3,  // nothing arrived within the time limit
};

class SocketChannel {
public:
    SocketChannel();
    ~SocketChannel();  // closes the socket as Close does
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    // Connects to host (dotted IPv4 or a name) and port (taken modulo 65536).
    // A socket still held is closed first. 1 when connected, 0 on any failure.
    int Open(const char* host, int port);

    // Writes length bytes from data + start within a budget of ten 500 ms
    // waits that time out. 1 when all were sent (also for length <= 0 on an
    // open channel), 0 otherwise. *sentBytes, when given, receives the number
    // of bytes that went out, also when the whole could not.
    int SendAll(const uint8_t* data, int start, int length, int* sentBytes = nullptr);

    // Waits up to timeoutMs for data and receives once, at most size bytes,
    // into buffer + start. A positive count, or a ReceiveResult.
    int Receive(uint8_t* buffer, int start, int size, uint32_t timeoutMs);

    // Closes the socket if one is held. Nonzero when the channel's mutex was
    // released at the end (always, in practice).
    int Close();

    bool IsOpen() const;

    // Test seams for SendAll's waits: the single wait and the total budget.
    void SetSendWaitsForTesting(int waitMs, int budgetMs);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace nuvix
