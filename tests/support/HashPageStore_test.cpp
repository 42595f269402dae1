// The page store's layout decides when pages split and in which order keys
// come back, so these tests look at directory slots and slot sizes directly,
// then check the store as a whole against std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/HashPageStore.h"

namespace nuvix {
namespace {

using Kind = HashPageStore::SlotKind;

// Directory slots are numbered level by level: level n starts at slot 2^n - 1, and the low n bits
// of the hash are added to that. Level 15, the deepest, therefore starts at 32767.
constexpr int32_t kDeepestLevelFirstSlot = 32767;

// Must stay equal to the store's own hash, since tests use it to predict which page a key lands
// in; the Remove test compares it with the hash in a stored record. Bytes are taken as unsigned,
// so "\xC8" counts as 200, and the sum wraps at 32 bits. As 131 is odd, the lowest hash bit is the
// parity of the sum of the bytes.
uint32_t HashOf(const std::string& key) {
    uint32_t h = 0;
    for (unsigned char b : key) h = h * 131u + b;
    return h;
}

// Mirrors the word, so bit 0, which decides the first split, becomes the most significant: 1 gives
// 0x80000000 and 2 gives 0x40000000.
uint32_t ReverseBits(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// With a key of up to six characters this value makes a record of at most 16 + 6 + 1 + 8 = 31
// bytes, which takes a 48-byte slot.
const std::string kEightBytes = "12345678";

// The key goes in as a C string and so ends at its first zero byte; the value goes in with its
// length and may hold zero bytes. Returns the store's result, 0 or -1.
int PutText(HashPageStore& store, const std::string& key, const std::string& value) {
    return store.Put(key.c_str(), value.data(), static_cast<int32_t>(value.size()));
}

// The value under `key`, or "<absent>".
std::string GetText(HashPageStore& store, const std::string& key) {
    // Large enough for whatever the store accepts, as a record stays below 4096 bytes with its
    // header and key, so a value is not cut here.
    std::vector<char> buffer(4096);
    const int n = store.Get(key.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
    // A negative result means no such key; 0 is a stored empty value and gives an empty string
    // instead.
    if (n < 0) return "<absent>";
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// Keys in the order NextKey returns them.
std::vector<std::string> Collect(HashPageStore& store, int* countOut = nullptr) {
    // The count reported by the store and the keys read from the list are kept apart, so that
    // callers can check one against the other.
    KeyList list;
    const int count = store.CollectKeys(list);
    if (countOut != nullptr) *countOut = count;
    std::vector<std::string> keys;
    while (const char* key = list.NextKey()) keys.emplace_back(key);
    return keys;
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot stand
// in a function returning int32_t. A slot that holds no page fails the test here, and the caller
// goes on with whatever is in used.
int32_t UsedOf(HashPageStore& store, int32_t slot) {
    int32_t used = -1;
    EXPECT_EQ(store.InspectSlotForTesting(slot, &used), Kind::Page) << "slot " << slot;
    return used;
}

// 2^blocks keys of length 2 * blocks (after the prefix) with one and the same
// hash: "A\xC8" and "BE" both hash to 8715, so any run of them collides.
std::vector<std::string> CollidingKeys(const std::string& prefix, int blocks) {
    // Bit b of the pattern picks block b. Both blocks have two bytes and add the same amount to
    // the hash (65 * 131 + 200 = 66 * 131 + 69 = 8715), so swapping one for the other changes
    // neither length nor hash.
    std::vector<std::string> keys;
    for (int pattern = 0; pattern < (1 << blocks); ++pattern) {
        std::string key = prefix;
        for (int b = 0; b < blocks; ++b) key += ((pattern >> b) & 1) ? "BE" : "A\xC8";
        keys.push_back(key);
    }
    return keys;
}

TEST(HashPageStore, StoreWithNoPageFindsNothing) {
    HashPageStore store;
    char buffer[16];
    // Remove copies out the whole slot, not just the record, so a buffer for it needs room for the
    // largest slot, 4096 bytes.
    char record[4096];
    EXPECT_EQ(store.Get("1", buffer, sizeof buffer), -1);
    EXPECT_EQ(store.Remove("1", record), -1);
    EXPECT_EQ(store.Remove("", nullptr), -1);
    int count = -1;
    EXPECT_TRUE(Collect(store, &count).empty());
    EXPECT_EQ(count, 0);
    // Looking up and removing must not create a page.
    EXPECT_EQ(store.InspectSlotForTesting(0, nullptr), Kind::Empty);
}

TEST(HashPageStore, FirstPutCreatesThePageInSlotZero) {
    HashPageStore store;
    ASSERT_EQ(PutText(store, "1", kEightBytes), 0);
    // 16 bytes of header, the key, its zero byte and 8 of value make 26; rounded down to 16, plus
    // 32, that is 48.
    EXPECT_EQ(UsedOf(store, 0), 48);
    EXPECT_EQ(store.InspectSlotForTesting(1, nullptr), Kind::Empty);
    EXPECT_EQ(GetText(store, "1"), kEightBytes);
}

TEST(HashPageStore, SlotSizeIsTotalRoundedDownToSixteenPlusThirtyTwo) {
    // Key "k" makes a record of 18 + value length bytes.
    struct Case {
        int32_t total;
        int32_t slot;
    };
    // The slot size is capped at the page size, which the test's name leaves out: 4063 gives 4048
    // + 32 = 4080 and 4064 gives exactly 4096, but 4080 and 4095 would both give 4112 and get
    // 4096.
    const Case cases[] = {{18, 48},   {26, 48},     {31, 48},     {32, 64},     {47, 64},
                          {48, 80},   {1000, 1024}, {2018, 2048}, {4063, 4080}, {4064, 4096},
                          {4080, 4096}, {4095, 4096}};
    for (const Case& c : cases) {
        HashPageStore store;
        // 18 is what the record takes besides the value: 16 bytes of header, the one-byte key and
        // its zero byte.
        ASSERT_EQ(PutText(store, "k", std::string(static_cast<size_t>(c.total - 18), 'v')), 0) << c.total;
        EXPECT_EQ(store.RecordSlotSizeForTesting("k"), c.slot) << "total " << c.total;
        EXPECT_EQ(UsedOf(store, 0), c.slot) << "total " << c.total;
    }
}

TEST(HashPageStore, EightyFiveSmallRecordsFillAPageAndTheEightySixthSplitsIt) {
    HashPageStore store;
    std::vector<std::string> even, odd;
    for (int id = 0; id < 85; ++id) {
        const std::string key = std::to_string(id);
        ASSERT_EQ(PutText(store, key, kEightBytes), 0);
        (HashOf(key) & 1u ? odd : even).push_back(key);
    }
    // 85 * 48 = 4080 leaves 16 bytes free, too few for another 48-byte slot.
    EXPECT_EQ(UsedOf(store, 0), 4080);
    EXPECT_EQ(store.InspectSlotForTesting(1, nullptr), Kind::Empty);
    // Of the keys 0 to 84, 42 have an odd hash, and 42 * 80 = 3360. If they did not fit grown, the
    // split would move them at their old size and the sizes expected below would be wrong.
    ASSERT_LE(odd.size() * 80, 4096u) << "the moved records must fit grown for this case";

    ASSERT_EQ(PutText(store, "85", kEightBytes), 0);
    ASSERT_TRUE(HashOf("85") & 1u);
    EXPECT_EQ(store.InspectSlotForTesting(0, nullptr), Kind::SplitMarker);
    // A split leaves records with a clear hash bit at their size (43 * 48 = 2064) and gives the
    // ones it moves 32 bytes more, 80 instead of 48. The new key goes in after the split and gets
    // a normal slot: 42 * 80 + 48 = 3408.
    EXPECT_EQ(UsedOf(store, 1), static_cast<int32_t>(even.size() * 48));
    EXPECT_EQ(UsedOf(store, 2), static_cast<int32_t>(odd.size() * 80 + 48));
    EXPECT_EQ(store.RecordSlotSizeForTesting(even.front().c_str()), 48);
    EXPECT_EQ(store.RecordSlotSizeForTesting(odd.front().c_str()), 80);
    EXPECT_EQ(store.RecordSlotSizeForTesting("85"), 48);

    // Even hashes first, then odd; each page keeps the order of its records.
    std::vector<std::string> expected = even;
    expected.insert(expected.end(), odd.begin(), odd.end());
    expected.push_back("85");
    EXPECT_EQ(Collect(store), expected);
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
}

TEST(HashPageStore, SplitWhoseGrownRecordsWouldNotFitMovesThemUngrown) {
    // 86 short keys that all have an odd hash: the first split moves all 85
    // records, 85 * 80 bytes would not fit a page, so they keep 48 bytes.
    HashPageStore store;
    std::vector<std::string> keys;
    // Counts ids up until 86 of them have an odd hash. They have at most three digits, so each
    // record still takes 48 bytes.
    for (int id = 0; keys.size() < 86; ++id) {
        const std::string key = std::to_string(id);
        if (HashOf(key) & 1u) keys.push_back(key);
    }
    for (const std::string& key : keys) ASSERT_EQ(PutText(store, key, kEightBytes), 0) << key;

    EXPECT_EQ(store.InspectSlotForTesting(0, nullptr), Kind::SplitMarker);
    // The even side gets a page too, though no record belongs there; UsedOf fails if the slot
    // holds no page.
    EXPECT_EQ(UsedOf(store, 1), 0);
    for (const std::string& key : keys) {
        EXPECT_EQ(GetText(store, key), kEightBytes) << key;
        // Keys that stayed behind at the second split (hash bit 1 clear, slot 4)
        // moved once, ungrown.
        if (store.SlotOfKeyForTesting(key.c_str()) == 4) {
            // Slot 4 is the first slot of level 2, 3, plus the low hash bits 01. Keys with bits 11
            // moved a second time, to slot 6, and may have grown there, so their size is not
            // checked.
            EXPECT_EQ(store.RecordSlotSizeForTesting(key.c_str()), 48) << key;
        }
    }
    EXPECT_EQ(Collect(store).size(), keys.size());
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
}

TEST(HashPageStore, ReplacementKeepsItsPlaceOnlyWhenItFitsTheOldSlotSnugly) {
    // "b" starts with a total of 2018 bytes (slot 2048).
    struct Case {
        const char* what;
        size_t newValueLength;  // total = 18 + length
        bool keepsPlace;
        int32_t slotAfter;
    };
    // The old slot is kept if the new total fits it and is less than 1024 below it. 1100 gives
    // 1118, 930 below 2048, and stays; 1006 gives 1024, exactly 1024 below, and moves to a slot of
    // 1024 + 32 = 1056. 2030 gives 2048 and just fits; 2031 gives 2049 and needs 2080.
    const Case cases[] = {
        {"same total size", 2000, true, 2048},
        {"smaller by less than 1024", 1100, true, 2048},
        {"as large as the slot", 2030, true, 2048},
        {"larger than the slot", 2031, false, 2080},
        {"1024 or more below the slot", 1006, false, 1056},
    };
    for (const Case& c : cases) {
        HashPageStore store;
        ASSERT_EQ(PutText(store, "a", kEightBytes), 0);
        ASSERT_EQ(PutText(store, "b", std::string(2000, 'x')), 0);
        ASSERT_EQ(PutText(store, "c", kEightBytes), 0);
        const std::string value(c.newValueLength, 'y');
        ASSERT_EQ(PutText(store, "b", value), 0) << c.what;
        // A record that loses its place is taken out and put back at the end of the page, so b
        // then comes after c.
        const std::vector<std::string> order =
            c.keepsPlace ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"a", "c", "b"};
        EXPECT_EQ(Collect(store), order) << c.what;
        EXPECT_EQ(store.RecordSlotSizeForTesting("b"), c.slotAfter) << c.what;
        EXPECT_EQ(GetText(store, "b"), value) << c.what;
        // The sum also shows that the old slot was closed up and leaves no gap.
        EXPECT_EQ(UsedOf(store, 0), 48 + 48 + c.slotAfter) << c.what;
    }
}

TEST(HashPageStore, ReplacementWithoutRoomInItsPageSplitsIt) {
    HashPageStore store;
    ASSERT_EQ(PutText(store, "a", std::string(2000, 'x')), 0);  // slot 2048
    ASSERT_EQ(PutText(store, "b", std::string(2000, 'x')), 0);  // slot 2048, page full
    const std::string large(3000, 'z');
    // The new record has 3018 bytes and needs a 3040-byte slot, but taking out the old one frees
    // only 2048. "a" has an odd hash and "b" an even one, so a single split parts them.
    ASSERT_EQ(PutText(store, "a", large), 0);
    EXPECT_EQ(store.InspectSlotForTesting(0, nullptr), Kind::SplitMarker);
    EXPECT_EQ(GetText(store, "a"), large);
    EXPECT_EQ(GetText(store, "b"), std::string(2000, 'x'));
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
}

TEST(HashPageStore, RecordOf4095BytesFillsAPageAloneAnd4096IsRefused) {
    HashPageStore store;
    EXPECT_EQ(PutText(store, "k", std::string(4078, 'v')), -1);  // 4096 bytes
    EXPECT_EQ(PutText(store, std::string(4079, 'k'), ""), -1);
    // An oversized record is refused before anything is set up, so the store still has no page.
    EXPECT_EQ(store.InspectSlotForTesting(0, nullptr), Kind::Empty);

    const std::string largest(4077, 'v');
    ASSERT_EQ(PutText(store, "k", largest), 0);
    EXPECT_EQ(UsedOf(store, 0), 4096);
    EXPECT_EQ(GetText(store, "k"), largest);
    // A key whose own record would reach 4096 bytes is never found.
    char buffer[8];
    EXPECT_EQ(store.Get(std::string(4079, 'k').c_str(), buffer, sizeof buffer), -1);
    EXPECT_EQ(store.Remove(std::string(4079, 'k').c_str(), nullptr), -1);

    // "k" (107) and "m" (109) are both odd, so the first split does not part them. The second
    // does, by hash bit 1: k has it set and m has it clear.
    ASSERT_EQ(PutText(store, "m", kEightBytes), 0);
    EXPECT_EQ(store.InspectSlotForTesting(0, nullptr), Kind::SplitMarker);
    EXPECT_EQ(GetText(store, "k"), largest);
    EXPECT_EQ(GetText(store, "m"), kEightBytes);
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
}

TEST(HashPageStore, GetCopiesAtMostTheCapacity) {
    HashPageStore store;
    ASSERT_EQ(PutText(store, "k", "abcdefgh"), 0);
    ASSERT_EQ(PutText(store, "empty", ""), 0);
    char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    EXPECT_EQ(store.Get("k", buffer, 3), 3);
    // Only the three bytes asked for are written, with no zero byte after them.
    EXPECT_EQ(std::string(buffer, 8), "abc-----");
    // With no capacity the result is 0 for a key that exists, which differs from the -1 for a
    // missing one.
    EXPECT_EQ(store.Get("k", buffer, 0), 0);
    EXPECT_EQ(store.Get("empty", buffer, sizeof buffer), 0);
    EXPECT_EQ(store.Get("k", nullptr, 8), -1);
    EXPECT_EQ(store.Get("missing", buffer, sizeof buffer), -1);
}

TEST(HashPageStore, RemoveHandsBackTheRecordAsItLayAndCloses) {
    HashPageStore store;
    ASSERT_EQ(PutText(store, "a", kEightBytes), 0);
    ASSERT_EQ(PutText(store, "key", "value"), 0);
    ASSERT_EQ(PutText(store, "c", kEightBytes), 0);

    // The filler shows how far Remove writes: the byte right after the 48-byte slot must still be
    // 0xEE.
    std::vector<unsigned char> record(4096, 0xEE);
    ASSERT_EQ(store.Remove("key", record.data()), 0);
    // A record starts with four 32-bit fields: slot size, hash, key length and value length. The
    // key follows at offset 16, then its zero byte, then the value.
    int32_t header[4];
    std::memcpy(header, record.data(), sizeof header);
    EXPECT_EQ(header[0], 48);  // slot size of a 25-byte record
    EXPECT_EQ(static_cast<uint32_t>(header[1]), HashOf("key"));
    EXPECT_EQ(header[2], 3);
    EXPECT_EQ(header[3], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 16, 9), std::string("key\0value", 9));
    EXPECT_EQ(record[48], 0xEE) << "only the slot is copied";

    EXPECT_EQ(UsedOf(store, 0), 96);
    EXPECT_EQ(Collect(store), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(store.Remove("key", nullptr), -1);
    EXPECT_EQ(GetText(store, "c"), kEightBytes);
}

TEST(HashPageStore, FullPageAtTheDeepestLevelRefusesAndKeepsEverything) {
    // 64 keys with one hash and 64-byte slots fill a page exactly; the 65th
    // cannot be placed at any level.
    HashPageStore store;
    // 7 blocks give 128 keys of 14 characters. A record has 16 + 14 + 1 + 8 = 39 bytes and takes a
    // 64-byte slot, and 64 * 64 = 4096.
    const std::vector<std::string> keys = CollidingKeys("", 7);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(PutText(store, keys[static_cast<size_t>(i)], kEightBytes), 0) << i;
    ASSERT_EQ(UsedOf(store, 0), 4096);

    // No split can part keys with equal hashes, so the page moves down as a whole until there is
    // no deeper level. The Put fails, but the splits it made remain.
    EXPECT_EQ(PutText(store, keys[64], kEightBytes), -1);
    EXPECT_EQ(GetText(store, keys[64]), "<absent>");
    const int32_t slot = store.SlotOfKeyForTesting(keys[0].c_str());
    EXPECT_GE(slot, kDeepestLevelFirstSlot);
    // The records kept 64 bytes on the way down, because 64 * 96 bytes would not fit a page.
    EXPECT_EQ(UsedOf(store, slot), 4096);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(GetText(store, keys[static_cast<size_t>(i)]), kEightBytes) << i;
    EXPECT_EQ(Collect(store).size(), 64u);
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
    // Making room lets the key in.
    ASSERT_EQ(store.Remove(keys[3].c_str(), nullptr), 0);
    EXPECT_EQ(PutText(store, keys[64], kEightBytes), 0);
}

TEST(HashPageStore, FailedReplacementPutsTheOldRecordBack) {
    HashPageStore store;
    const std::vector<std::string> pair = CollidingKeys("", 1);  // "A\xC8", "BE"
    const std::string& a = pair[0];
    const std::string& c = pair[1];
    ASSERT_EQ(PutText(store, a, "old-a"), 0);
    ASSERT_EQ(PutText(store, c, "old-c"), 0);

    // The new record of a (4080-byte slot) never fits beside c: a is taken
    // out, the page splits down to level 15, and a comes back at the end.
    EXPECT_EQ(PutText(store, a, std::string(4031, 'n')), -1);
    EXPECT_EQ(GetText(store, a), "old-a");
    EXPECT_EQ(GetText(store, c), "old-c");
    EXPECT_GE(store.SlotOfKeyForTesting(a.c_str()), kDeepestLevelFirstSlot);
    EXPECT_EQ(Collect(store), (std::vector<std::string>{c, a}));
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());

    // At the deepest level nothing splits: the record returns to its place.
    EXPECT_EQ(PutText(store, c, std::string(4031, 'n')), -1);
    EXPECT_EQ(GetText(store, c), "old-c");
    EXPECT_EQ(Collect(store), (std::vector<std::string>{c, a}));
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
}

TEST(HashPageStore, FailedReplacementAfterSplitsFindsTheRoomKeptForIt) {
    // 42 records of 64 bytes share a's hash and move with it at every split.
    // Grown to 96 bytes they would take 4032 bytes and leave too little room
    // to put a's old 80-byte record back.
    HashPageStore store;
    // 64 keys of 13 characters with one hash. a's record has 17 + 13 + 30 = 60 bytes, slot 80; the
    // others have 38 bytes, slot 64.
    const std::vector<std::string> family = CollidingKeys("y", 6);
    // An odd hash puts the family on the side that moves at the first split, where its records
    // could grow.
    ASSERT_TRUE(HashOf(family[0]) & 1u);
    const std::string& a = family[0];
    const std::string oldValue(30, 'o');
    ASSERT_EQ(PutText(store, a, oldValue), 0);
    ASSERT_EQ(store.RecordSlotSizeForTesting(a.c_str()), 80);
    for (size_t i = 1; i <= 42; ++i) ASSERT_EQ(PutText(store, family[i], kEightBytes), 0) << i;

    // The new total is 4000, slot 4032, which cannot fit beside 42 * 64 = 2688 bytes. Had the
    // others grown to 42 * 96 = 4032, a's old 80 bytes would make 4112, more than a page, and a
    // would be lost.
    EXPECT_EQ(PutText(store, a, std::string(3970, 'n')), -1);
    EXPECT_EQ(GetText(store, a), oldValue);
    for (size_t i = 1; i <= 42; ++i) EXPECT_EQ(GetText(store, family[i]), kEightBytes) << i;
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
    EXPECT_EQ(UsedOf(store, store.SlotOfKeyForTesting(a.c_str())), 42 * 64 + 80);
}

TEST(HashPageStore, CollectKeysFollowsTheDirectoryOrder) {
    HashPageStore store;
    // One chunk matters: a KeyList hands out its newest chunk first, so a second chunk would break
    // the directory order checked below.
    const int kKeys = 400;  // about 1500 key bytes: one chunk
    for (int id = 0; id < kKeys; ++id) ASSERT_EQ(PutText(store, std::to_string(id), kEightBytes), 0);
    int count = 0;
    const std::vector<std::string> keys = Collect(store, &count);
    ASSERT_EQ(count, kKeys);
    ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys));

    // Pages come in order of their hash bits read from bit 0 upwards, so the
    // bit-reversed hash grows from page to page; inside a page, keys keep the
    // order in which they were put.
    std::set<int32_t> finishedSlots;
    for (size_t i = 1; i < keys.size(); ++i) {
        const int32_t before = store.SlotOfKeyForTesting(keys[i - 1].c_str());
        const int32_t slot = store.SlotOfKeyForTesting(keys[i].c_str());
        if (before == slot) {
            // The ids were put in rising order, and a split keeps the order of the records on both
            // sides.
            EXPECT_LT(std::stoi(keys[i - 1]), std::stoi(keys[i]));
        } else {
            EXPECT_LT(ReverseBits(HashOf(keys[i - 1])), ReverseBits(HashOf(keys[i]))) << keys[i - 1] << " " << keys[i];
            // insert reports false for a slot already left once, so this fails if the keys of a
            // page do not come in one run.
            EXPECT_TRUE(finishedSlots.insert(before).second);
        }
    }
    EXPECT_GT(finishedSlots.size(), 4u) << "the case should span several pages";
}

TEST(KeyList, KeysOfTheNewestChunkComeFirst) {
    KeyList list;
    std::vector<std::string> keys;
    // 455 keys of 8 characters fill 4095 bytes; a 456th would need 4104.
    for (int i = 0; i < 500; ++i) {
        keys.push_back("key" + std::to_string(10000 + i));
        list.Append(keys.back().c_str(), static_cast<int32_t>(keys.back().size()));
    }
    // The last 45 keys are in the newer chunk and are read first; inside a chunk, keys keep the
    // order in which they were appended.
    std::vector<std::string> expected(keys.begin() + 455, keys.end());
    expected.insert(expected.end(), keys.begin(), keys.begin() + 455);
    std::vector<std::string> read;
    while (const char* key = list.NextKey()) read.emplace_back(key);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(list.NextKey(), nullptr);
}

TEST(KeyList, AKeyThatExactlyFillsAChunkStaysInIt) {
    KeyList list;
    const std::string first(2047, 'a');
    const std::string second(2047, 'b');  // 2048 + 2048 = 4096
    const std::string third = "c";
    list.Append(first.c_str(), 2047);
    list.Append(second.c_str(), 2047);
    list.Append(third.c_str(), 1);
    // With its zero byte this key needs 4097 bytes; it is dropped without a report and does not
    // show up in the list read below.
    list.Append(std::string(4096, 'x').c_str(), 4096);  // can never fit a chunk
    std::vector<std::string> read;
    while (const char* key = list.NextKey()) read.emplace_back(key);
    EXPECT_EQ(read, (std::vector<std::string>{third, first, second}));
}

TEST(KeyList, ClearReleasesAnUnreadList) {
    KeyList list;
    // 2000 keys of 9 bytes with the zero byte, at 455 to a chunk, spread over five chunks, so
    // Clear has more than one to release.
    for (int i = 0; i < 2000; ++i) list.Append("some-key", 8);
    list.Clear();
    EXPECT_EQ(list.NextKey(), nullptr);
    list.Append("again", 5);
    EXPECT_STREQ(list.NextKey(), "again");
}

// Keys whose hashes agree in their low `bits` bits, so their pages split deep.
std::vector<std::string> KeysSharingLowHashBits(std::mt19937& rng, int bits, uint32_t pattern, size_t count) {
    std::vector<std::string> keys;
    // For 10 bits the mask is 0x3FF. The pattern must lie within the mask, or no key would match
    // and the loop below would not end.
    const uint32_t mask = (1u << bits) - 1u;
    std::uniform_int_distribution<int> letter('a', 'z');
    while (keys.size() < count) {
        std::string key(7, 'a');
        for (char& ch : key) ch = static_cast<char>(letter(rng));
        if ((HashOf(key) & mask) == pattern) keys.push_back(key);
    }
    return keys;
}

TEST(HashPageStore, BehavesLikeAMapUnderRandomOperations) {
    // A fixed seed, so that a failure can be repeated with the same library.
    std::mt19937 rng(20240611u);
    std::vector<std::string> pool;
    for (int id = 0; id < 1500; ++id) pool.push_back(std::to_string(rng() % 65536));
    // Zero is left out because keys are passed as C strings and would end there.
    std::uniform_int_distribution<int> byte(1, 255);
    for (int i = 0; i < 400; ++i) {
        std::string key(static_cast<size_t>(1 + rng() % 12), 'x');
        for (char& ch : key) ch = static_cast<char>(byte(rng));
        pool.push_back(key);
    }
    for (int i = 0; i < 60; ++i) pool.push_back(std::string(static_cast<size_t>(100 + rng() % 900), static_cast<char>('A' + i % 26)) + std::to_string(i));
    for (const std::string& key : KeysSharingLowHashBits(rng, 10, 0x2A5u, 250)) pool.push_back(key);
    for (const std::string& key : KeysSharingLowHashBits(rng, 6, 0x3u, 150)) pool.push_back(key);
    for (const std::string& key : CollidingKeys("q", 4)) pool.push_back(key);

    HashPageStore store;
    std::map<std::string, std::string> model;
    std::vector<char> buffer(4096);
    auto randomValue = [&]() {
        // About one value in ten is empty, a fifth have up to 39 bytes, and six in a hundred have
        // 300 to 4099, some of them too long for any record; the rest have 8.
        const unsigned pick = rng() % 100;
        size_t length = 8;
        if (pick < 10) length = 0;
        else if (pick < 30) length = rng() % 40;
        else if (pick < 36) length = 300 + rng() % 3800;
        std::string value(length, '\0');
        for (char& ch : value) ch = static_cast<char>(rng());
        return value;
    };

    const int kOperations = 30000;
    int refusedAtDeepestLevel = 0;
    for (int op = 0; op < kOperations; ++op) {
        const std::string& key = pool[rng() % pool.size()];
        const unsigned kind = rng() % 100;
        if (kind < 50) {
            const std::string value = randomValue();
            const int rc = PutText(store, key, value);
            // 17 is the 16-byte header plus the key's zero byte; from 4096 bytes on a record must
            // be refused.
            if (17 + key.size() + value.size() >= 4096) {
                ASSERT_EQ(rc, -1) << "oversized record stored";
            } else if (rc != 0) {
                // Only a full page at the deepest level may refuse a record.
                ASSERT_GE(store.SlotOfKeyForTesting(key.c_str()), kDeepestLevelFirstSlot) << "op " << op;
                // The model is left alone here, so later checks demand that a refused replacement
                // kept the old value.
                ++refusedAtDeepestLevel;
            } else {
                model[key] = value;
            }
        } else if (kind < 75) {
            const int n = store.Get(key.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
            const auto it = model.find(key);
            if (it == model.end()) {
                ASSERT_EQ(n, -1) << "op " << op;
            } else {
                ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), it->second) << "op " << op;
            }
        } else {
            const int rc = store.Remove(key.c_str(), kind < 85 ? buffer.data() : nullptr);
            // erase also updates the model and returns how many entries it took out, so the store
            // must succeed exactly when the model held the key.
            ASSERT_EQ(rc, model.erase(key) ? 0 : -1) << "op " << op;
        }
        if (op % 2000 == 1999) {
            ASSERT_TRUE(store.LayoutIsConsistentForTesting()) << "op " << op;
            int count = 0;
            const std::vector<std::string> keys = Collect(store, &count);
            ASSERT_EQ(static_cast<size_t>(count), model.size());
            ASSERT_EQ(keys.size(), model.size());
            // No duplicates, equal sizes and each model key present together prove that both hold
            // the same keys.
            const std::set<std::string> unique(keys.begin(), keys.end());
            ASSERT_EQ(unique.size(), keys.size()) << "a key collected twice";
            for (const auto& entry : model) ASSERT_EQ(unique.count(entry.first), 1u);
        }
    }
    for (const auto& entry : model) ASSERT_EQ(GetText(store, entry.first), entry.second);
    // The case must reach deep levels to mean anything.
    int32_t deepest = 0;
    // Slot numbers grow with the level, so the largest one shows the deepest level reached.
    for (const auto& entry : model) deepest = std::max(deepest, store.SlotOfKeyForTesting(entry.first.c_str()));
    EXPECT_GE(deepest, (1 << 10) - 1) << "no page below level 10";
    EXPECT_LT(refusedAtDeepestLevel, kOperations / 100);
}

TEST(HashPageStore, ConcurrentCallersEachSeeTheirOwnKeys) {
    HashPageStore store;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    // One counter for each thread, so that none is shared; they are read only after the joins.
    std::vector<int> failures(kThreads + 1, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, &failures, t] {
            char buffer[64];
            for (int i = 0; i < kRounds; ++i) {
                // Each thread has its own range of 500 keys (0 to 499, 100000 to 100499 and so
                // on), so a value read back must be the one it has just put, although the pages
                // are shared.
                const std::string key = std::to_string(t * 100000 + i % 500);
                const std::string value = "v" + std::to_string(i);
                if (PutText(store, key, value) != 0) ++failures[static_cast<size_t>(t)];
                const int n = store.Get(key.c_str(), buffer, sizeof buffer);
                if (n < 0 || std::string(buffer, static_cast<size_t>(n)) != value) ++failures[static_cast<size_t>(t)];
                // The key was put a moment ago and no other thread touches it, so Remove must find
                // it. Keys come round again every 500 rounds, some removed by then and some still
                // there to be replaced.
                if (i % 3 == 0 && store.Remove(key.c_str(), nullptr) != 0) ++failures[static_cast<size_t>(t)];
            }
        });
    }
    // Collects while the others write: the number of keys varies, but the count and the list must
    // come from the same moment.
    threads.emplace_back([&store, &failures] {
        for (int i = 0; i < 200; ++i) {
            int count = 0;
            if (Collect(store, &count).size() != static_cast<size_t>(count)) ++failures[kThreads];
        }
    });
    for (std::thread& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    EXPECT_TRUE(store.LayoutIsConsistentForTesting());
}

}  // namespace
}  // namespace nuvix
