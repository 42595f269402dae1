// A loopback server for the fuzz targets that plays a scripted byte stream
// to one client, one chunk per receive: it writes a chunk only when the
// client's kernel holds nothing unread any more, so every chunk boundary is
// a receive boundary of the client and a run is the same every time. What
// the client writes is read and thrown away. Linux only (TCP_INFO).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nuvix {
namespace fuzzing {

class PacedPeer {
public:
    PacedPeer();  // listens on an ephemeral 127.0.0.1 port
    ~PacedPeer();
    PacedPeer(const PacedPeer&) = delete;
    PacedPeer& operator=(const PacedPeer&) = delete;

    int Port() const { return port_; }

    // Serves the next client on a thread of its own: accepts it, writes the
    // chunks, then closes the connection. clientFd is the descriptor the
    // client's socket is expected to get in this process (see
    // LowestFreeDescriptor); it is only looked at after it has been checked
    // to be that client's socket, otherwise chunks go out unpaced.
    void Start(std::vector<std::string> chunks, int clientFd);
    // Stops serving (a client that gave up is no longer waited for) and
    // waits for the thread.
    void Finish();

private:
    void Serve();
    bool WaitForClient(int& server);
    bool WaitUntilConsumed(int server, unsigned long long written);
    void Drain(int server);

    int listener_ = -1;
    int port_ = 0;
    int clientFd_ = -1;
    std::vector<std::string> chunks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The descriptor number that the next socket or file opened in this process
// gets (the lowest free one), or -1.
int LowestFreeDescriptor();

}  // namespace fuzzing
}  // namespace nuvix
