// How the bytes of one client travel. The loop only asks a transport to
// read what has arrived, to write what it can, and to end; plain TCP is
// one implementation (TcpTransport), and another (TLS, say) is one more
// file. Nothing here may wait: the descriptor is non-blocking, and the loop
// watches it for readiness.
#pragma once

#include <cstddef>

namespace nuvix {
namespace server {

// Bytes to write, one of several handed over in one call.
struct ByteRange {
    const char* bytes;
    size_t n;
};

class Transport {
public:
    enum class Result {
        kDone,        // *count bytes moved (at least one)
        kWouldBlock,  // nothing now; the loop waits for readiness
        kClosed,      // the peer ended the connection (reads only)
        kFailed,      // an error; Error() says which
    };

    virtual ~Transport() = default;
    // The descriptor the loop watches.
    virtual int Fd() const = 0;
    // Takes up to capacity received bytes into buffer.
    virtual Result Read(char* buffer, size_t capacity, size_t* count) = 0;
    // Hands up to n bytes to the connection; *count may be less than n.
    virtual Result Write(const char* bytes, size_t n, size_t* count) = 0;
    // Hands the ranges over in order, as one stream of bytes; *count may
    // be less than their total. This one writes them one by one; a
    // transport that can take them in one call (writev) does so.
    virtual Result WriteRanges(const ByteRange* ranges, size_t count, size_t* written);
    enum class Ending {
        kPlain,   // close
        kPolite,  // an end the peer reads after what was written, rather
                  // than a reset: the unread rest of the input is read away
        kReset,   // the peer must not take what it got for a whole stream
    };
    // Ends the connection and releases the descriptor.
    virtual void Close(Ending ending) = 0;
    // The errno of the last kFailed.
    virtual int Error() const = 0;
};

}  // namespace server
}  // namespace nuvix
