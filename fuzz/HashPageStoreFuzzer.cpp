// libFuzzer target for the hash page store: a sequence of Put, Get, Remove
// and CollectKeys calls chosen by the input, checked after every call
// against a std::map that holds what the store should hold.
//
// Input layout: a run of operations, each one opcode byte and its operands.
//   opcode bits 0-1: 0 Put, 1 Get, 2 Remove, 3 CollectKeys;
//   opcode bit 2:    key form: clear, the decimal text of the next 16-bit
//                    number (the keys the connection uses for message ids);
//                    set, a raw key: a length byte (0..63) and that many
//                    bytes, a zero byte among them ending the key early;
//   opcode bits 3-4: Put's value size: 8 bytes, 0..63 bytes, 300..4095
//                    bytes, or a size that puts the record next to the
//                    4096-byte limit (4094 to 4097 bytes);
//   opcode bits 5-7: Get's capacity (short buffers are cut) and Remove's
//                    choice of passing a record buffer.
// Value bytes are made from one input byte, so large values stay cheap.
// Each record is checked as Remove copies it out: size, hash, lengths, key
// and value bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/CheckingSink.h"
#include "support/HashPageStore.h"

namespace {

using nuvix::fuzzing::Check;

constexpr size_t kPage = 4096;
constexpr size_t kRecordOverhead = 17;  // 16-byte header and the key's zero byte

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned Word() { return Byte() | static_cast<unsigned>(Byte()) << 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

uint32_t HashOf(const std::string& key) {
    uint32_t h = 0;
    for (unsigned char b : key) h = h * 131u + b;
    return h;
}

int32_t ReadInt(const std::vector<uint8_t>& record, size_t offset) {
    int32_t v;
    std::memcpy(&v, record.data() + offset, sizeof v);
    return v;
}

std::string TakeKey(Input& in, uint8_t opcode) {
    if ((opcode & 4) == 0) return std::to_string(in.Word());
    const size_t length = in.Byte() % 64;
    std::string key;
    for (size_t i = 0; i < length; ++i) key += static_cast<char>(in.Byte());
    return key.substr(0, key.find('\0'));  // the store counts up to a zero byte
}

// The bytes seed, seed + 7, seed + 14, ... (mod 256), made once per seed:
// filled byte by byte for every Put, they cost a fifth of a run.
const std::string& ValuePattern(uint8_t seed) {
    static std::vector<std::string> patterns(256);
    std::string& pattern = patterns[seed];
    if (pattern.empty()) {
        pattern.resize(kPage + 4);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(seed + i * 7);
    }
    return pattern;
}

std::string TakeValue(Input& in, uint8_t opcode, size_t keyLength) {
    size_t length = 8;
    switch ((opcode >> 3) & 3) {
        case 1: length = in.Byte() % 64; break;
        case 2: length = 300 + in.Word() % 3796; break;
        case 3: length = kPage - 2 - kRecordOverhead - keyLength + in.Byte() % 4; break;
        default: break;
    }
    return ValuePattern(in.Byte()).substr(0, length);
}

using Model = std::map<std::string, std::string>;

void DoPut(nuvix::HashPageStore& store, Model& model, Input& in, uint8_t opcode) {
    const std::string key = TakeKey(in, opcode);
    const std::string value = TakeValue(in, opcode, key.size());
    const int rc = store.Put(key.c_str(), value.data(), static_cast<int32_t>(value.size()));
    Check(rc == 0 || rc == -1);
    if (kRecordOverhead + key.size() + value.size() >= kPage) {
        Check(rc == -1);
    } else if (rc == 0) {
        model[key] = value;
    }
    // Refused (no room at the deepest level): the old value, if any, stays.
}

void DoGet(nuvix::HashPageStore& store, const Model& model, Input& in, uint8_t opcode) {
    const std::string key = TakeKey(in, opcode);
    const int32_t capacity = (opcode >> 5) == 0 ? static_cast<int32_t>(in.Byte() % 16) : 4096;
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1);
    const int n = store.Get(key.c_str(), buffer.data(), capacity);
    const auto it = model.find(key);
    if (it == model.end()) {
        Check(n == -1);
        return;
    }
    const size_t expected = std::min(it->second.size(), static_cast<size_t>(capacity));
    Check(n == static_cast<int>(expected));
    Check(std::memcmp(buffer.data(), it->second.data(), expected) == 0);
}

void CheckRecord(const std::vector<uint8_t>& record, const std::string& key, const std::string& value) {
    const int32_t slot = ReadInt(record, 0);
    Check(slot >= static_cast<int32_t>(kRecordOverhead + key.size() + value.size()) && slot <= 4096 && slot % 16 == 0);
    Check(static_cast<uint32_t>(ReadInt(record, 4)) == HashOf(key));
    Check(ReadInt(record, 8) == static_cast<int32_t>(key.size()));
    Check(ReadInt(record, 12) == static_cast<int32_t>(value.size()));
    Check(std::memcmp(record.data() + 16, key.c_str(), key.size() + 1) == 0);
    Check(std::memcmp(record.data() + kRecordOverhead + key.size(), value.data(), value.size()) == 0);
}

void DoRemove(nuvix::HashPageStore& store, Model& model, Input& in, uint8_t opcode) {
    const std::string key = TakeKey(in, opcode);
    const bool withRecord = (opcode & 0x20) != 0;
    std::vector<uint8_t> record(kPage);
    const int rc = store.Remove(key.c_str(), withRecord ? record.data() : nullptr);
    const auto it = model.find(key);
    if (it == model.end()) {
        Check(rc == -1);
        return;
    }
    Check(rc == 0);
    if (withRecord) CheckRecord(record, key, it->second);
    model.erase(it);
}

void DoCollect(nuvix::HashPageStore& store, const Model& model) {
    nuvix::KeyList list;
    const int count = store.CollectKeys(list);
    Check(count == static_cast<int>(model.size()));
    std::set<std::string> seen;
    while (const char* key = list.NextKey()) {
        Check(model.count(key) == 1);
        Check(seen.insert(key).second);  // no key twice
    }
    Check(seen.size() == model.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    nuvix::HashPageStore store;
    Model model;
    Input in(data, size);
    while (!in.Empty()) {
        const uint8_t opcode = in.Byte();
        switch (opcode & 3) {
            case 0: DoPut(store, model, in, opcode); break;
            case 1: DoGet(store, model, in, opcode); break;
            case 2: DoRemove(store, model, in, opcode); break;
            default: DoCollect(store, model); break;
        }
    }
    DoCollect(store, model);
    for (const auto& entry : model) {
        std::vector<char> buffer(entry.second.size() + 1);
        Check(store.Get(entry.first.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())) ==
              static_cast<int>(entry.second.size()));
        Check(std::memcmp(buffer.data(), entry.second.data(), entry.second.size()) == 0);
    }
    return 0;
}
