#include "tools/server/OutputBuffer.h"

#include <cstring>
#include <utility>
#include <vector>

#include "protocol/LineScramble.h"

namespace nuvix {
namespace server {

namespace {
// The client's own bytes go into chunks of about this size: one that is
// partly sent is dropped whole once the rest has gone, so a queue that never
// quite drains wastes at most this much.
constexpr size_t kOwnChunkBytes = 64 * 1024;
// Ranges handed to the transport per write.
constexpr size_t kRangesPerWrite = 64;
}  // namespace

OutputBuffer::Piece OutputBuffer::CopyToOwn(const char* bytes, size_t n) {
    if (own_ != nullptr && own_.use_count() == 1 && own_->bytes.capacity() <= 2 * kOwnChunkBytes) {
        own_->bytes.clear();  // nothing queued refers to it: use it again
    } else if (own_ != nullptr && (own_.use_count() == 1 || own_->bytes.size() + n > kOwnChunkBytes)) {
        own_.reset();  // what is still queued of it keeps it alive
    }
    if (own_ == nullptr) own_ = std::make_shared<OutputChunk>();
    const size_t at = own_->bytes.size();
    own_->bytes.append(bytes, n);
    return Piece{own_, at, at + n};
}

void OutputBuffer::Push(Piece piece) {
    size_ += piece.end - piece.begin;
    if (!pieces_.empty() && pieces_.back().chunk == piece.chunk && pieces_.back().end == piece.begin) {
        pieces_.back().end = piece.end;
        return;
    }
    pieces_.push_back(std::move(piece));
}

void OutputBuffer::Append(const char* bytes, size_t n) {
    if (n > 0) Push(CopyToOwn(bytes, n));
}

void OutputBuffer::AppendScrambled(const std::string& plainLine, int32_t seed) {
    if (plainLine.empty()) return;
    Piece piece = CopyToOwn(plainLine.data(), plainLine.size());
    ScrambleLine(reinterpret_cast<uint8_t*>(&piece.chunk->bytes[piece.begin]), 0, static_cast<int>(plainLine.size()),
                 seed);
    Push(std::move(piece));
}

OutputBuffer::FlushResult OutputBuffer::Flush(Transport& transport) {
    while (size_ > 0) {
        ByteRange ranges[kRangesPerWrite];
        size_t count = 0;
        size_t offered = 0;
        for (auto it = pieces_.begin(); it != pieces_.end() && count < kRangesPerWrite; ++it) {
            ranges[count++] = ByteRange{it->chunk->bytes.data() + it->begin, it->end - it->begin};
            offered += it->end - it->begin;
        }
        size_t n = 0;
        const Transport::Result result = transport.WriteRanges(ranges, count, &n);
        if (result == Transport::Result::kWouldBlock) break;
        if (result != Transport::Result::kDone) return FlushResult::kFailed;
        Consume(n);
        // The kernel took less than it was offered: its buffer is full, and
        // another try now would only say so.
        if (n < offered) break;
    }
    if (size_ == 0) {
        Clear();
        return FlushResult::kEmpty;
    }
    return FlushResult::kMore;
}

void OutputBuffer::Consume(size_t n) {
    size_ -= n;
    char last = '\n';
    while (n > 0) {
        Piece& front = pieces_.front();
        const size_t length = front.end - front.begin;
        if (n < length) {
            front.begin += n;
            last = front.chunk->bytes[front.begin - 1];
            break;
        }
        last = front.chunk->bytes[front.end - 1];
        n -= length;
        pieces_.pop_front();
    }
    midLine_ = last != '\n';
}

void OutputBuffer::KeepOnlyStartedLine() {
    if (!midLine_) {
        Clear();
        return;
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
        Piece& piece = pieces_[i];
        const char* data = piece.chunk->bytes.data();
        const void* lineFeed = std::memchr(data + piece.begin, '\n', piece.end - piece.begin);
        if (lineFeed == nullptr) continue;
        piece.end = static_cast<size_t>(static_cast<const char*>(lineFeed) - data) + 1;
        pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1, pieces_.end());
        size_ = 0;
        for (const Piece& kept : pieces_) size_ += kept.end - kept.begin;
        return;
    }
    Clear();
}

void OutputBuffer::CopyLightlyUsed(uint64_t turn) {
    size_t first = pieces_.size();
    while (first > 0 && pieces_[first - 1].chunk->turn == turn && pieces_[first - 1].chunk != own_) --first;
    if (first == pieces_.size()) return;
    // How much of each of the turn's chunks this queue holds (a turn has
    // few chunks).
    std::vector<std::pair<const OutputChunk*, size_t>> held;
    for (size_t i = first; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        auto found = held.begin();
        while (found != held.end() && found->first != piece.chunk.get()) ++found;
        if (found == held.end()) found = held.insert(held.end(), {piece.chunk.get(), 0});
        found->second += piece.end - piece.begin;
    }
    for (size_t i = first; i < pieces_.size(); ++i) {
        Piece& piece = pieces_[i];
        const OutputChunk* chunk = piece.chunk.get();
        size_t used = 0;
        for (const auto& entry : held) {
            if (entry.first == chunk) used = entry.second;
        }
        if (used * 2 >= chunk->bytes.size()) continue;
        Piece copy = CopyToOwn(chunk->bytes.data() + piece.begin, piece.end - piece.begin);
        piece = std::move(copy);
    }
    // Copies that follow each other in the client's own bytes become one
    // range again, so a lagging queue still drains in few large writes.
    size_t kept = first > 0 ? first - 1 : 0;
    for (size_t i = kept + 1; i < pieces_.size(); ++i) {
        Piece& last = pieces_[kept];
        if (pieces_[i].chunk == last.chunk && pieces_[i].begin == last.end) {
            last.end = pieces_[i].end;
        } else if (++kept != i) {
            pieces_[kept] = std::move(pieces_[i]);
        }
    }
    if (!pieces_.empty()) pieces_.resize(kept + 1);
}

void OutputBuffer::Clear() {
    pieces_.clear();
    size_ = 0;
    // A burst once queued for a slow client need not stay allocated.
    if (own_ != nullptr && own_->bytes.capacity() > 2 * kOwnChunkBytes) own_.reset();
}

}  // namespace server
}  // namespace nuvix
