// A small keyed store: an extendible hash table of 4096-byte pages with a
// directory that grows by splitting full pages along successive hash bits.
// Guarded by its own recursive mutex: every operation is safe from any thread.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"
#include "support/PageLayout.h"

namespace nuvix {

// Result of CollectKeys: a chain of 4096-byte chunks of zero-terminated keys.
// Belongs to one caller; a snapshot, not updated by later store changes.
class KeyList {
public:
    KeyList() = default;
    ~KeyList() { Clear(); }
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;

    // The next unread key (newest chunk first), or null at the end. The text
    // stays valid until the next NextKey or Clear.
    const char* NextKey();
    void Clear();
    // Appends a key of `length` bytes and its zero byte; a key that cannot be
    // placed (no memory, longer than a chunk) is left out.
    void Append(const char* key, int32_t length);

private:
    friend class HashPageStore;
    struct Chunk;
    // Append, reporting whether the key went in.
    bool TryAppend(const char* key, int32_t length);
    Chunk* head_ = nullptr;
};

class HashPageStore {
public:
    HashPageStore();
    ~HashPageStore();
    HashPageStore(const HashPageStore&) = delete;
    HashPageStore& operator=(const HashPageStore&) = delete;

    // 0 stored; -1 refused.
    int Put(const char* key, const void* value, int32_t valueLength);
    // Value bytes copied (min(capacity, value length)); -1 absent.
    int Get(const char* key, void* buffer, int32_t capacity);
    // 0 removed; -1 absent. recordOut (>= 4096 bytes) receives the record.
    int Remove(const char* key, void* recordOut);
    // Appends every key in directory order; returns the number appended.
    int CollectKeys(KeyList& list);

    // Test-only views of the layout; each takes the mutex.
    enum class SlotKind { Empty, Page, SplitMarker };
    // What directory slot `slot` holds; for a page, *usedOut gets its count
    // of bytes in use (0 otherwise).
    SlotKind InspectSlotForTesting(int32_t slot, int32_t* usedOut);
    // The directory slot where the walk for `key` ends, or -1 for a key too
    // long for a record.
    int32_t SlotOfKeyForTesting(const char* key);
    // The slot size of the key's record in its page, or -1 when absent.
    int32_t RecordSlotSizeForTesting(const char* key);
    // Walks the whole directory and checks every page: records back to back
    // up to the count in use, each in the slot its hash leads to, no key
    // twice. True when all holds.
    bool LayoutIsConsistentForTesting();

private:
    struct Page;
    struct SearchKey;
    using SlotRef = uintptr_t;

    SlotRef ReadSlot(int32_t slot) const;
    bool EnsureSegment(int32_t slot);
    void WriteSlot(int32_t slot, SlotRef ref);
    // Walks down the split markers; returns the slot where the walk ends.
    int32_t Locate(uint32_t hash, int32_t* levelOut) const;
    Page* PageAt(int32_t slot) const;
    bool Split(int32_t slot, int32_t level, uint32_t keyHash, int32_t reserveBytes);
    void VisitForCollect(int32_t level, uint32_t prefix, KeyList& list, int* count);

    Mutex mutex_;
    SlotRef* segments_[page_layout::kSegmentCount] = {};
};

}  // namespace nuvix
