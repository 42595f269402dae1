// The stream seam of the fuzz targets: a connection's bytes come from a
// list of chunks, one chunk per receive (a chunk larger than the room the
// receive offers is handed over in parts), and then the stream ends. What
// the connection writes is taken and thrown away. One thread, no socket.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "connection/StreamSeam.h"
#include "platform/SocketChannel.h"

namespace nuvix {
namespace fuzzing {

// Chunks from fuzzer input: each a 16-bit header (lowest byte first) and
// its bytes. Header bit 15 clear: that many literal bytes follow; set: one
// byte follows, repeated (header & 0x7FFF) times, so that over-long lines
// cost a few input bytes. At most 64 chunks and 128 KiB in all.
inline std::vector<std::string> ReadChunks(const uint8_t* data, size_t size) {
    constexpr size_t kMaxChunks = 64;
    constexpr size_t kMaxStreamBytes = 128 * 1024;
    std::vector<std::string> chunks;
    size_t total = 0;
    size_t at = 0;
    while (at + 2 <= size && chunks.size() < kMaxChunks && total < kMaxStreamBytes) {
        const unsigned header = data[at] | static_cast<unsigned>(data[at + 1]) << 8;
        at += 2;
        std::string chunk;
        if ((header & 0x8000u) != 0) {
            if (at >= size) break;
            chunk.assign(header & 0x7FFFu, static_cast<char>(data[at++]));
        } else {
            const size_t n = std::min<size_t>(header, size - at);
            chunk.assign(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
        chunk.resize(std::min(chunk.size(), kMaxStreamBytes - total));
        if (chunk.empty()) continue;
        total += chunk.size();
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

class ChunkStream final : public StreamSeam {
public:
    explicit ChunkStream(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

    int Open(const char*, int) override {
        open_ = true;
        return 1;
    }
    int Receive(uint8_t* buffer, int start, int size, uint32_t) override {
        if (!open_ || next_ >= chunks_.size()) return kReceiveClosed;
        if (size <= 0) return kReceiveNotReady;
        const std::string& chunk = chunks_[next_];
        const size_t n = std::min(chunk.size() - offset_, static_cast<size_t>(size));
        std::memcpy(buffer + start, chunk.data() + offset_, n);
        offset_ += n;
        if (offset_ == chunk.size()) {
            ++next_;
            offset_ = 0;
        }
        return static_cast<int>(n);
    }
    int SendAll(const uint8_t*, int, int length, int* sentBytes) override {
        if (sentBytes != nullptr) *sentBytes = open_ ? length : 0;
        return open_ ? 1 : 0;
    }
    int Close() override {
        open_ = false;
        return 1;
    }
    bool IsOpen() const override { return open_; }

private:
    std::vector<std::string> chunks_;
    size_t next_ = 0;
    size_t offset_ = 0;
    bool open_ = false;
};

}  // namespace fuzzing
}  // namespace nuvix
