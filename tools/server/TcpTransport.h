// A client's bytes over a plain TCP socket (or any stream socket).
#pragma once

#include "tools/server/Transport.h"

namespace nuvix {
namespace server {

class TcpTransport : public Transport {
public:
    // Takes ownership of a connected, non-blocking socket.
    explicit TcpTransport(int fd) : fd_(fd) {}
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    int Fd() const override { return fd_; }
    Result Read(char* buffer, size_t capacity, size_t* count) override;
    Result Write(const char* bytes, size_t n, size_t* count) override;
    // One sendmsg for all the ranges (at most kMaxRanges of them).
    Result WriteRanges(const ByteRange* ranges, size_t count, size_t* written) override;
    static constexpr size_t kMaxRanges = 64;
    void Close(Ending ending) override;
    int Error() const override { return error_; }

private:
    int fd_;
    int error_ = 0;
};

}  // namespace server
}  // namespace nuvix
