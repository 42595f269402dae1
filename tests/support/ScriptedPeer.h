// A scripted TCP peer on 127.0.0.1 for end-to-end tests: the test drives it
// step by step (accept, expect a line, send bytes, stay silent, close). Every
// wait is bounded, so a broken library fails the test instead of hanging it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nuvix {
namespace testing {

constexpr int kPeerWaitMs = 5000;

class ScriptedPeer {
public:
    ScriptedPeer();  // listens on an ephemeral loopback port
    explicit ScriptedPeer(int backlog);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int Port() const { return port_; }
    bool Listening() const { return listener_ >= 0; }

    // Accepts the next client (closing a previous one).
    bool Accept(int timeoutMs = kPeerWaitMs);
    // The next line with its LF (and CR if any); empty on time-out or close.
    std::string ReadLine(int timeoutMs = kPeerWaitMs);
    // Exactly n bytes, or what arrived before the time-out or close.
    std::string ReadBytes(size_t n, int timeoutMs = kPeerWaitMs);
    // Everything that arrives until the client closes or the time runs out.
    std::string ReadUntilClosed(int timeoutMs = kPeerWaitMs);
    // True when nothing at all arrives for ms milliseconds.
    bool StaysQuiet(int ms);
    // True when the client closes within the time limit (pending bytes are
    // read and kept; see Pending()).
    bool WaitForClose(int timeoutMs = kPeerWaitMs);

    bool Send(const std::string& bytes);
    bool Send(const void* bytes, size_t n);

    // Closes the accepted client connection.
    void CloseClient();
    // Aborts the client connection with a reset instead of an orderly close.
    void ResetClient();
    // Stops listening: later connects are refused. The port stays the
    // peer's until it is destroyed.
    void CloseListener();
    // Shrinks the client socket's receive buffer and stops reading, so that a
    // sender's writes soon stall.
    void StopReading();

    // Fills the listener's queue of connections not yet accepted with
    // connections of its own, so that a client's TCP connect hangs (the
    // system drops its handshake). False when no connect could be made to
    // hang. Best with a backlog of 0.
    bool StallConnects();
    // Accepts and closes whatever the queue holds and drops the peer's own
    // connections: connects that hung go through at their next try.
    void ReleaseConnects();

    // Bytes received but not yet returned by a read.
    const std::string& Pending() const { return pending_; }

private:
    bool FillFor(int timeoutMs);  // one bounded receive into pending_

    intptr_t fillers_[16];
    int fillerCount_ = 0;
    intptr_t listener_ = -1;
    intptr_t client_ = -1;
    intptr_t reserved_ = -1;  // the port, held unlistened after CloseListener
    int port_ = 0;
    bool clientClosed_ = false;
    std::string pending_;
};

}  // namespace testing
}  // namespace nuvix
