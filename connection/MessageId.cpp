#include <cstdint>
#include <random>

#include "connection/Nuvix2TCP.h"
#include "platform/Mutex.h"
#include "support/RandomSeed.h"

namespace nuvix {

namespace {

constexpr int kNoId = -1;

// The library's own generator, one per process, seeded once from real
// entropy. The C library generator would be shared with the application
// (seeding it resets the application's rand() sequence) and, seeded from
// the calendar time, hands the same ids to every link and process started
// in the same second, while receivers key pending blocks by id alone.
struct IdGenerator {
    IdGenerator() {
        uint32_t words[8];
        FillRandomSeed(words, sizeof words / sizeof words[0]);
        std::seed_seq seed(words, words + sizeof words / sizeof words[0]);
        engine.seed(seed);
    }

    Mutex lock;  // guards engine and lastIssued
    std::mt19937 engine;
    int lastIssued = kNoId;  // the id handed out last in this process
};

IdGenerator& Generator() {
    static IdGenerator generator;
    return generator;
}

// A draw of 15 bits, 0..32767, the range the id format is built on.
int DrawFifteenBits(const Nuvix& connection, IdGenerator& generator) {
    if (connection.messageIdDraw != nullptr) return connection.messageIdDraw() & 0x7FFF;
    return static_cast<int>(generator.engine() & 0x7FFFu);
}

}  // namespace

// Bit 0x20 is forced on in both bytes, so neither byte of an id is ever CR,
// LF or NUL and the id can travel inside a line as it is. An id never
// repeats the one drawn just before it on this connection, nor the one last
// handed out in this process: a receiver keys pending blocks by id, and two
// links that start messages one right after the other never share one.
// The lock keeps the draw and both replacements together when several
// threads publish at once.
int Nuvix2TCP::NextMessageId() {
    IdGenerator& generator = Generator();
    MutexGuard guard(generator.lock);
    int id;
    do {
        id = (DrawFifteenBits(*this, generator) & 0xDFDF) | 0x2020;
    } while (id == lastMessageId.load() || id == generator.lastIssued);
    lastMessageId.store(id);
    generator.lastIssued = id;
    return id;
}

}  // namespace nuvix
