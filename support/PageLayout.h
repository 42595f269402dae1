// Named sizes of the hash page store's layout: records, pages, directory and
// key-list chunks. The numbers decide when pages split and in which order keys
// are collected, so they live here once and nowhere else.
#pragma once

#include <cstdint>

namespace nuvix {
namespace page_layout {

// Record: a 16-byte header (size, hash, key length, value length), the key
// bytes, one zero byte and the value bytes.
constexpr int32_t kRecordHeaderBytes = 16;
constexpr int32_t kSizeOffset = 0;
constexpr int32_t kHashOffset = 4;
constexpr int32_t kKeyLengthOffset = 8;
constexpr int32_t kValueLengthOffset = 12;
constexpr int32_t kKeyOffset = kRecordHeaderBytes;
// Header plus the key's zero byte: the fixed part of every record.
constexpr int32_t kRecordOverheadBytes = kRecordHeaderBytes + 1;

// Page: this many bytes of records, followed by the count of bytes in use.
constexpr int32_t kPageBytes = 4096;
// A record must stay strictly below a page: 4095 bytes at most.
constexpr int32_t kMaxRecordBytes = kPageBytes - 1;

// Slot of a record in a page: min(4096, (size + 32) AND 0xFFF0).
constexpr int32_t kSlotPaddingBytes = 32;
constexpr int32_t kSlotRoundMask = 0xFFF0;
// An existing record is overwritten in place when the new one fits its slot
// and does not waste this much of it or more.
constexpr int32_t kReplaceSlackBytes = 1024;

// Directory: 64 segments of 1024 slot references, made on first write.
constexpr int32_t kSegmentCount = 64;
constexpr int32_t kSegmentSlots = 1024;
constexpr int32_t kDirectorySlots = kSegmentCount * kSegmentSlots;
// Level i holds slots 2^i - 1 .. 2^(i+1) - 2; level 15 is the deepest.
constexpr int32_t kDeepestLevel = 15;

// Key hash: h = h * 131 + byte, 32-bit wrapping, from 0.
constexpr uint32_t kHashMultiplier = 131;

// Key list chunk: this many bytes of zero-terminated keys.
constexpr int32_t kKeyChunkBytes = 4096;

constexpr int32_t SlotSizeFor(int32_t size) {
    const int32_t rounded = (size + kSlotPaddingBytes) & kSlotRoundMask;
    return rounded < kPageBytes ? rounded : kPageBytes;
}

// First directory slot of a level.
constexpr int32_t LevelBase(int32_t level) { return (int32_t{1} << level) - 1; }

// Slot of a key with hash h at a level: the low `level` bits pick it.
constexpr int32_t SlotAt(int32_t level, uint32_t hash) {
    return LevelBase(level) + static_cast<int32_t>(hash & ((uint32_t{1} << level) - 1u));
}

}  // namespace page_layout
}  // namespace nuvix
