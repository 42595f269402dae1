// Test seam, never reachable through the public interface: a connection
// whose bytes come from the test and go to it, instead of through its
// socket. The fuzz targets run the login and the receive loop in-process
// with it, on one thread. The calls mirror SocketChannel's.
#pragma once

#include <cstdint>

namespace nuvix {

class StreamSeam {
public:
    virtual int Open(const char* host, int port) = 0;
    // A positive count, or a ReceiveResult of SocketChannel.h.
    virtual int Receive(uint8_t* buffer, int start, int size, uint32_t timeoutMs) = 0;
    // sentBytes, when given, gets the count of bytes written.
    virtual int SendAll(const uint8_t* data, int start, int length, int* sentBytes) = 0;
    virtual int Close() = 0;
    virtual bool IsOpen() const = 0;

protected:
    ~StreamSeam() = default;
};

}  // namespace nuvix
