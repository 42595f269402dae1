#include "support/HashPageStore.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvix {

using namespace page_layout;

namespace {

// A slot reference with all bits set: the page that lay here has been split
// and its keys live one level deeper.
constexpr uintptr_t kSplitMarker = ~uintptr_t{0};

int32_t ReadInt32(const unsigned char* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint32_t ReadUint32(const unsigned char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteInt32(unsigned char* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

void WriteUint32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

// Bytes a record really occupies (header, key, zero byte, value); its slot may
// be larger.
int32_t RecordBytes(const unsigned char* record) {
    return kRecordOverheadBytes + ReadInt32(record + kKeyLengthOffset) + ReadInt32(record + kValueLengthOffset);
}

int32_t LevelOfSlot(int32_t slot) {
    int32_t level = 0;
    while (LevelBase(level + 1) <= slot) ++level;
    return level;
}

}  // namespace

// Every record takes a slot of at least this many bytes, so a page holds
// at most this many records.
constexpr int32_t kMaxRecordsPerPage = kPageBytes / SlotSizeFor(kRecordOverheadBytes);

struct HashPageStore::Page {
    int32_t used;
    // The hash and offset of each record, in page order: a lookup scans
    // these side by side instead of walking the records' size fields one
    // after another. Kept in step with the records by every change; in
    // front of the records so that a lookup starts on one cache line.
    int32_t count;
    uint32_t hashes[kMaxRecordsPerPage];
    uint16_t offsets[kMaxRecordsPerPage];
    unsigned char bytes[kPageBytes];
};

// The header fields of the record that an operation looks for or stores.
struct HashPageStore::SearchKey {
    const char* key;
    int32_t keyLength;
    uint32_t hash;
    int32_t totalSize;  // header + key + zero byte + value
};

namespace {

// Fills the search key; false when its record would reach a page's size.
// The key is measured only as far as a record could reach, so an endless
// text is never walked to its end.
template <typename SearchKeyT>
bool MakeSearchKey(const char* key, int32_t valueLength, SearchKeyT* out) {
    const int32_t room = kMaxRecordBytes - kRecordOverheadBytes - valueLength;
    if (room < 0) return false;
    int32_t length = 0;
    uint32_t hash = 0;
    while (key[length] != '\0') {
        if (length == room) return false;
        hash = hash * kHashMultiplier + static_cast<unsigned char>(key[length]);
        ++length;
    }
    out->key = key;
    out->keyLength = length;
    out->hash = hash;
    out->totalSize = kRecordOverheadBytes + length + valueLength;
    return true;
}

}  // namespace

HashPageStore::HashPageStore() = default;

HashPageStore::~HashPageStore() {
    for (SlotRef*& segment : segments_) {
        if (segment == nullptr) continue;
        for (int32_t i = 0; i < kSegmentSlots; ++i) {
            if (segment[i] != 0 && segment[i] != kSplitMarker) delete reinterpret_cast<Page*>(segment[i]);
        }
        delete[] segment;
        segment = nullptr;
    }
}

HashPageStore::SlotRef HashPageStore::ReadSlot(int32_t slot) const {
    const SlotRef* segment = segments_[slot / kSegmentSlots];
    return segment != nullptr ? segment[slot % kSegmentSlots] : 0;
}

bool HashPageStore::EnsureSegment(int32_t slot) {
    SlotRef*& segment = segments_[slot / kSegmentSlots];
    if (segment == nullptr) segment = new (std::nothrow) SlotRef[kSegmentSlots]();
    return segment != nullptr;
}

void HashPageStore::WriteSlot(int32_t slot, SlotRef ref) { segments_[slot / kSegmentSlots][slot % kSegmentSlots] = ref; }

HashPageStore::Page* HashPageStore::PageAt(int32_t slot) const {
    const SlotRef ref = ReadSlot(slot);
    return ref != 0 && ref != kSplitMarker ? reinterpret_cast<Page*>(ref) : nullptr;
}

int32_t HashPageStore::Locate(uint32_t hash, int32_t* levelOut) const {
    int32_t level = 0;
    int32_t slot = 0;
    while (level < kDeepestLevel && ReadSlot(slot) == kSplitMarker) {
        ++level;
        slot = SlotAt(level, hash);
    }
    *levelOut = level;
    return slot;
}

namespace {

// Index of the key's record among the page's records, or -1. The hash is
// compared before any key text; the first match in page order counts.
template <typename PageT, typename SearchKeyT>
bool EntryHoldsKey(const PageT* page, int32_t i, const SearchKeyT& search) {
    const unsigned char* record = page->bytes + page->offsets[i];
    return ReadInt32(record + kKeyLengthOffset) == search.keyLength &&
           std::memcmp(record + kKeyOffset, search.key, static_cast<size_t>(search.keyLength)) == 0;
}

template <typename PageT, typename SearchKeyT>
int32_t FindEntry(const PageT* page, const SearchKeyT& search) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Four hashes per compare; the matches are checked in order.
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(search.hash));
    for (; i + 4 <= page->count; i += 4) {
        const __m128i hashes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page->hashes + i));
        unsigned matches = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hashes, wanted))));
        while (matches != 0) {
            const int32_t lane = __builtin_ctz(matches);
            if (EntryHoldsKey(page, i + lane, search)) return i + lane;
            matches &= matches - 1;
        }
    }
#endif
    for (; i < page->count; ++i) {
        if (page->hashes[i] == search.hash && EntryHoldsKey(page, i, search)) return i;
    }
    return -1;
}

// Offset of the key's record in the page, or -1.
template <typename PageT, typename SearchKeyT>
int32_t FindRecord(const PageT* page, const SearchKeyT& search) {
    const int32_t entry = FindEntry(page, search);
    return entry < 0 ? -1 : page->offsets[entry];
}

// Rebuilds the page's record index from its records.
template <typename PageT>
void IndexRecords(PageT* page) {
    page->count = 0;
    for (int32_t offset = 0; offset < page->used; offset += ReadInt32(page->bytes + offset + kSizeOffset)) {
        page->hashes[page->count] = ReadUint32(page->bytes + offset + kHashOffset);
        page->offsets[page->count] = static_cast<uint16_t>(offset);
        ++page->count;
    }
}

// Takes the record of index entry out; the records after it move down so
// that they stay back to back and in order.
template <typename PageT>
void RemoveAt(PageT* page, int32_t entry) {
    const int32_t offset = page->offsets[entry];
    const int32_t slotSize = ReadInt32(page->bytes + offset + kSizeOffset);
    const int32_t tail = page->used - offset - slotSize;
    std::memmove(page->bytes + offset, page->bytes + offset + slotSize, static_cast<size_t>(tail));
    page->used -= slotSize;
    const int32_t after = page->count - entry - 1;
    std::memmove(page->hashes + entry, page->hashes + entry + 1, sizeof page->hashes[0] * static_cast<size_t>(after));
    std::memmove(page->offsets + entry, page->offsets + entry + 1, sizeof page->offsets[0] * static_cast<size_t>(after));
    for (int32_t i = entry; i < entry + after; ++i) page->offsets[i] = static_cast<uint16_t>(page->offsets[i] - slotSize);
    --page->count;
}

// Writes the record of search with its value at `at`, in a slot of
// slotSize bytes (bytes of the slot past the record stay as they are).
template <typename SearchKeyT>
void WriteRecord(unsigned char* at, const SearchKeyT& search, const void* value, int32_t valueLength,
                 int32_t slotSize) {
    WriteInt32(at + kSizeOffset, slotSize);
    WriteUint32(at + kHashOffset, search.hash);
    WriteInt32(at + kKeyLengthOffset, search.keyLength);
    WriteInt32(at + kValueLengthOffset, valueLength);
    std::memcpy(at + kKeyOffset, search.key, static_cast<size_t>(search.keyLength));
    at[kKeyOffset + search.keyLength] = 0;
    if (valueLength > 0) {
        std::memcpy(at + kRecordOverheadBytes + search.keyLength, value, static_cast<size_t>(valueLength));
    }
}

// Adds the record of search at the end of the page; the caller has checked
// the room.
template <typename PageT, typename SearchKeyT>
void AppendNewRecord(PageT* page, const SearchKeyT& search, const void* value, int32_t valueLength,
                     int32_t slotSize) {
    WriteRecord(page->bytes + page->used, search, value, valueLength, slotSize);
    page->hashes[page->count] = search.hash;
    page->offsets[page->count] = static_cast<uint16_t>(page->used);
    ++page->count;
    page->used += slotSize;
}

// Copies `length` record bytes to the end of the page in a slot of `slotSize`
// bytes; the caller has checked the room.
template <typename PageT>
void AppendRecord(PageT* page, const unsigned char* record, int32_t length, int32_t slotSize) {
    unsigned char* at = page->bytes + page->used;
    std::memcpy(at, record, static_cast<size_t>(length));
    WriteInt32(at + kSizeOffset, slotSize);
    page->hashes[page->count] = ReadUint32(at + kHashOffset);
    page->offsets[page->count] = static_cast<uint16_t>(page->used);
    ++page->count;
    page->used += slotSize;
}

}  // namespace

// Splits the page in `slot` at `level` along hash bit `level`: records with the
// bit set move, in order, to a new page one level down; the others stay in the
// old page, which moves one level down as well. A moved record's slot grows by
// 32 bytes, but only when every moved record, grown, still fits the new page:
// otherwise they move with their present slots, which always fit since they
// came out of one page. `reserveBytes` is kept free in the child that the
// key being stored belongs to, so that a record it replaced can be put back
// if the store later runs out of room.
bool HashPageStore::Split(int32_t slot, int32_t level, uint32_t keyHash, int32_t reserveBytes) {
    const uint32_t bit = uint32_t{1} << level;
    const int32_t step = int32_t{1} << level;
    const int32_t clearChild = slot + step;
    const int32_t setChild = slot + 2 * step;
    if (!EnsureSegment(clearChild) || !EnsureSegment(setChild)) return false;
    Page* fresh = new (std::nothrow) Page();
    if (fresh == nullptr) return false;
    Page* old = PageAt(slot);

    int32_t grownBytes = (keyHash & bit) != 0 ? reserveBytes : 0;
    for (int32_t offset = 0; offset < old->used; offset += ReadInt32(old->bytes + offset + kSizeOffset)) {
        const unsigned char* record = old->bytes + offset;
        if ((ReadUint32(record + kHashOffset) & bit) != 0) grownBytes += SlotSizeFor(ReadInt32(record + kSizeOffset));
    }
    const bool grow = grownBytes <= kPageBytes;

    // One pass: moved records are appended to the new page, staying records
    // slide down over the gaps, so both pages keep the old relative order.
    int32_t write = 0;
    for (int32_t read = 0; read < old->used;) {
        unsigned char* record = old->bytes + read;
        const int32_t slotSize = ReadInt32(record + kSizeOffset);
        if ((ReadUint32(record + kHashOffset) & bit) != 0) {
            AppendRecord(fresh, record, RecordBytes(record), grow ? SlotSizeFor(slotSize) : slotSize);
        } else {
            if (write != read) std::memmove(old->bytes + write, record, static_cast<size_t>(slotSize));
            write += slotSize;
        }
        read += slotSize;
    }
    old->used = write;
    IndexRecords(old);

    WriteSlot(slot, kSplitMarker);
    WriteSlot(clearChild, reinterpret_cast<SlotRef>(old));
    WriteSlot(setChild, reinterpret_cast<SlotRef>(fresh));
    return true;
}

int HashPageStore::Put(const char* key, const void* value, int32_t valueLength) {
    if (key == nullptr || valueLength < 0 || (valueLength > 0 && value == nullptr)) return -1;
    SearchKey search;
    if (!MakeSearchKey(key, valueLength, &search)) return -1;

    const int32_t total = search.totalSize;
    const int32_t slotSize = SlotSizeFor(total);

    // A record that has to leave its place for the new one is kept here until
    // the new one is in, and put back if it never gets in.
    unsigned char replaced[kPageBytes];
    int32_t replacedSlot = 0;
    int32_t replacedOffset = 0;
    bool splitSinceRemoval = false;

    MutexGuard guard(mutex_);
    int32_t level = 0;
    int32_t slot = Locate(search.hash, &level);
    bool firstPage = true;
    for (;;) {
        Page* page = PageAt(slot);
        if (page == nullptr) {
            // Only the walk of a new key ends at an empty slot.
            if (!EnsureSegment(slot)) return -1;
            page = new (std::nothrow) Page();
            if (page == nullptr) return -1;
            WriteSlot(slot, reinterpret_cast<SlotRef>(page));
        }
        if (firstPage) {
            // Children made by splits below never hold the key: it was either
            // absent or taken out here.
            firstPage = false;
            const int32_t entry = FindEntry(page, search);
            if (entry >= 0) {
                const int32_t offset = page->offsets[entry];
                unsigned char* old = page->bytes + offset;
                const int32_t oldSlot = ReadInt32(old + kSizeOffset);
                if (oldSlot >= total && oldSlot - kReplaceSlackBytes < total) {
                    WriteRecord(old, search, value, valueLength, oldSlot);
                    return 0;
                }
                std::memcpy(replaced, old, static_cast<size_t>(oldSlot));
                replacedSlot = oldSlot;
                replacedOffset = offset;
                RemoveAt(page, entry);
            }
        }
        if (page->used + slotSize <= kPageBytes) {
            AppendNewRecord(page, search, value, valueLength, slotSize);
            return 0;
        }
        if (level == kDeepestLevel || !Split(slot, level, search.hash, replacedSlot)) break;
        splitSinceRemoval = true;
        ++level;
        slot = SlotAt(level, search.hash);
    }

    // No room: the key keeps its former record, if it had one. Without a split
    // the page is as before and the record returns to its place; after splits
    // it goes to the end of the key's page, where room was kept for it.
    if (replacedSlot > 0) {
        Page* home = PageAt(slot);
        if (!splitSinceRemoval) {
            std::memmove(home->bytes + replacedOffset + replacedSlot, home->bytes + replacedOffset,
                         static_cast<size_t>(home->used - replacedOffset));
            std::memcpy(home->bytes + replacedOffset, replaced, static_cast<size_t>(replacedSlot));
            home->used += replacedSlot;
            IndexRecords(home);
        } else {
            AppendRecord(home, replaced, replacedSlot, replacedSlot);
        }
    }
    return -1;
}

int HashPageStore::Get(const char* key, void* buffer, int32_t capacity) {
    if (key == nullptr || buffer == nullptr || capacity < 0) return -1;
    SearchKey search;
    if (!MakeSearchKey(key, 0, &search)) return -1;

    MutexGuard guard(mutex_);
    int32_t level = 0;
    const Page* page = PageAt(Locate(search.hash, &level));
    if (page == nullptr) return -1;
    const int32_t offset = FindRecord(page, search);
    if (offset < 0) return -1;
    const unsigned char* record = page->bytes + offset;
    const int32_t valueLength = ReadInt32(record + kValueLengthOffset);
    const int32_t copied = capacity < valueLength ? capacity : valueLength;
    std::memcpy(buffer, record + kRecordOverheadBytes + search.keyLength, static_cast<size_t>(copied));
    return copied;
}

int HashPageStore::Remove(const char* key, void* recordOut) {
    if (key == nullptr) return -1;
    SearchKey search;
    if (!MakeSearchKey(key, 0, &search)) return -1;

    MutexGuard guard(mutex_);
    int32_t level = 0;
    Page* page = PageAt(Locate(search.hash, &level));
    if (page == nullptr) return -1;
    const int32_t entry = FindEntry(page, search);
    if (entry < 0) return -1;
    if (recordOut != nullptr) {
        const int32_t offset = page->offsets[entry];
        std::memcpy(recordOut, page->bytes + offset, static_cast<size_t>(ReadInt32(page->bytes + offset + kSizeOffset)));
    }
    RemoveAt(page, entry);
    return 0;
}

// Depth first, hash bit clear before bit set at each level. Every visit takes
// the mutex again inside its parent's hold.
void HashPageStore::VisitForCollect(int32_t level, uint32_t prefix, KeyList& list, int* count) {
    MutexGuard guard(mutex_);
    const int32_t slot = LevelBase(level) + static_cast<int32_t>(prefix);
    const SlotRef ref = ReadSlot(slot);
    if (ref == kSplitMarker) {
        if (level < kDeepestLevel) {
            VisitForCollect(level + 1, prefix, list, count);
            VisitForCollect(level + 1, prefix + (uint32_t{1} << level), list, count);
        }
        return;
    }
    const Page* page = PageAt(slot);
    if (page == nullptr) return;
    for (int32_t offset = 0; offset < page->used; offset += ReadInt32(page->bytes + offset + kSizeOffset)) {
        const unsigned char* record = page->bytes + offset;
        if (list.TryAppend(reinterpret_cast<const char*>(record + kKeyOffset), ReadInt32(record + kKeyLengthOffset))) {
            ++*count;
        }
    }
}

int HashPageStore::CollectKeys(KeyList& list) {
    int count = 0;
    VisitForCollect(0, 0, list, &count);
    return count;
}

HashPageStore::SlotKind HashPageStore::InspectSlotForTesting(int32_t slot, int32_t* usedOut) {
    MutexGuard guard(mutex_);
    if (usedOut != nullptr) *usedOut = 0;
    if (slot < 0 || slot >= kDirectorySlots) return SlotKind::Empty;
    const SlotRef ref = ReadSlot(slot);
    if (ref == 0) return SlotKind::Empty;
    if (ref == kSplitMarker) return SlotKind::SplitMarker;
    if (usedOut != nullptr) *usedOut = reinterpret_cast<const Page*>(ref)->used;
    return SlotKind::Page;
}

int32_t HashPageStore::SlotOfKeyForTesting(const char* key) {
    SearchKey search;
    if (key == nullptr || !MakeSearchKey(key, 0, &search)) return -1;
    MutexGuard guard(mutex_);
    int32_t level = 0;
    return Locate(search.hash, &level);
}

int32_t HashPageStore::RecordSlotSizeForTesting(const char* key) {
    SearchKey search;
    if (key == nullptr || !MakeSearchKey(key, 0, &search)) return -1;
    MutexGuard guard(mutex_);
    int32_t level = 0;
    const Page* page = PageAt(Locate(search.hash, &level));
    if (page == nullptr) return -1;
    const int32_t offset = FindRecord(page, search);
    return offset < 0 ? -1 : ReadInt32(page->bytes + offset + kSizeOffset);
}

bool HashPageStore::LayoutIsConsistentForTesting() {
    MutexGuard guard(mutex_);
    if (ReadSlot(kDirectorySlots - 1) != 0) return false;
    for (int32_t slot = 0; slot < kDirectorySlots - 1; ++slot) {
        const SlotRef ref = ReadSlot(slot);
        if (ref == 0) continue;
        const int32_t level = LevelOfSlot(slot);
        if (ref == kSplitMarker) {
            const int32_t step = int32_t{1} << level;
            if (level == kDeepestLevel || ReadSlot(slot + step) == 0 || ReadSlot(slot + 2 * step) == 0) return false;
            continue;
        }
        const Page* page = reinterpret_cast<const Page*>(ref);
        if (page->used < 0 || page->used > kPageBytes) return false;
        int32_t offset = 0;
        int32_t entry = 0;
        while (offset < page->used) {
            const unsigned char* record = page->bytes + offset;
            // The record index lists this record next.
            if (entry >= page->count || page->offsets[entry] != offset ||
                page->hashes[entry] != ReadUint32(record + kHashOffset)) {
                return false;
            }
            ++entry;
            const int32_t slotSize = ReadInt32(record + kSizeOffset);
            const int32_t keyLength = ReadInt32(record + kKeyLengthOffset);
            const int32_t valueLength = ReadInt32(record + kValueLengthOffset);
            if (slotSize <= 0 || slotSize % 16 != 0 || offset + slotSize > page->used) return false;
            if (keyLength < 0 || valueLength < 0 || RecordBytes(record) > slotSize) return false;
            if (record[kKeyOffset + keyLength] != 0) return false;
            SearchKey search;
            const char* key = reinterpret_cast<const char*>(record + kKeyOffset);
            if (!MakeSearchKey(key, valueLength, &search) || search.keyLength != keyLength) return false;
            if (search.hash != ReadUint32(record + kHashOffset)) return false;
            int32_t foundLevel = 0;
            if (Locate(search.hash, &foundLevel) != slot) return false;
            // The first record of the key in its page is the one found.
            if (FindRecord(page, search) != offset) return false;
            offset += slotSize;
        }
        if (offset != page->used || entry != page->count) return false;
    }
    return true;
}

}  // namespace nuvix
