#include "support/RandomSeed.h"

#include <chrono>
#include <exception>
#include <functional>
#include <random>
#include <thread>

namespace nuvix {

namespace {

// One step of the splitmix64 finaliser: spreads every input bit over the
// whole word, so that values differing in a few low bits give unrelated words.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void FromEntropySource(uint32_t* words, size_t count) {
    try {
        std::random_device device;
        for (size_t i = 0; i < count; ++i) words[i] = device();
    } catch (const std::exception&) {
        // No usable source: the words stay as they are and the mixing below
        // still makes them differ between processes.
    }
}

}  // namespace

void FillRandomSeed(uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) words[i] = 0;
    FromEntropySource(words, count);
    const int onTheStack = 0;
    const uint64_t varying[] = {
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id())),
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&onTheStack)),
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&FillRandomSeed)),
    };
    uint64_t state = 0;
    for (uint64_t v : varying) state = Mix(state ^ v);
    for (size_t i = 0; i < count; ++i) {
        state = Mix(state + i);
        words[i] ^= static_cast<uint32_t>(state >> 32);
    }
}

}  // namespace nuvix
