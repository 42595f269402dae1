// A small keyed store: an extendible hash table of 4096-byte pages with a
// directory that grows by splitting full pages along successive hash bits.
// Guarded by its own recursive mutex: every operation is safe from any thread.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"

namespace nuvix {

// Result of CollectKeys: a chain of 4096-byte chunks of zero-terminated keys.
// Belongs to one caller; a snapshot, not updated by later store changes.
class KeyList {
public:
    KeyList() = default;
    ~KeyList() { Clear(); }
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;

    // The next unread key (newest chunk first), or null at the end.
    const char* NextKey();
    void Clear();
    void Append(const char* key, int32_t length);

private:
    struct Chunk;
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

private:
    Mutex mutex_;
    void* state_ = nullptr;
};

}  // namespace nuvix
