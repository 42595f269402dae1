#include <bitset>
#include <cstdint>
#include <random>

#include "connection/Nuvix2TCP.h"
#include "platform/Mutex.h"
#include "platform/ProcessId.h"
#include "support/RandomSeed.h"

namespace nuvix {

namespace {

constexpr int kNoId = -1;
// Ids have 15 bits, two of them forced on: 8192 distinct values.
constexpr int kIdValueCount = 1 << 13;

// The library's own generator, one per process, seeded from real entropy.
// The C library generator would be shared with the application (seeding it
// resets the application's rand() sequence) and, seeded from the calendar
// time, hands the same ids to every link and process started in the same
// second, while receivers key pending blocks by id alone. A child made by
// fork inherits the parent's engine state; the generator notices the new
// process id and seeds again, or all children would draw the same ids.
struct IdGenerator {
    Mutex lock;  // guards every field below
    std::mt19937 engine;
    uint32_t seededInProcess = 0;  // the process id at the last seeding; 0: never
    int lastIssued = kNoId;        // the id handed out last in this process
    std::bitset<0x8000> inUse;     // ids of messages this process is still sending
    int inUseCount = 0;

    void SeedForThisProcess() {
        const uint32_t process = CurrentProcessId();
        if (process == seededInProcess) return;
        uint32_t words[8];
        FillRandomSeed(words, sizeof words / sizeof words[0]);
        words[0] ^= process;
        std::seed_seq seed(words, words + sizeof words / sizeof words[0]);
        engine.seed(seed);
        seededInProcess = process;
        lastIssued = kNoId;
    }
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

// Bit 0x20 is forced on in both bytes, so neither byte of an id is ever CR,
// LF or NUL and the id can travel inside a line as it is. An id never
// repeats the one drawn just before it on this connection, nor the one last
// handed out in this process (two links that start messages one right after
// the other never share one), nor one that a message of this process is
// still sending. Only when nearly every value is in use at once (thousands
// of messages in flight) may an id in use be handed out again, rather than
// waiting forever. Called under the generator's lock, which keeps the draw
// and the checks together when several threads publish at once.
int DrawId(Nuvix& connection, IdGenerator& generator) {
    generator.SeedForThisProcess();
    const bool avoidInUse = generator.inUseCount < kIdValueCount - 2;
    int id;
    do {
        id = (DrawFifteenBits(connection, generator) & 0xDFDF) | 0x2020;
    } while (id == connection.lastMessageId.load() || id == generator.lastIssued ||
             (avoidInUse && generator.inUse.test(static_cast<size_t>(id))));
    connection.lastMessageId.store(id);
    generator.lastIssued = id;
    return id;
}

}  // namespace

int Nuvix2TCP::NextMessageId() {
    IdGenerator& generator = Generator();
    MutexGuard guard(generator.lock);
    return DrawId(*this, generator);
}

int Nuvix2TCP::HoldMessageId() {
    IdGenerator& generator = Generator();
    MutexGuard guard(generator.lock);
    const int id = DrawId(*this, generator);
    if (!generator.inUse.test(static_cast<size_t>(id))) {
        generator.inUse.set(static_cast<size_t>(id));
        ++generator.inUseCount;
    }
    return id;
}

void Nuvix2TCP::ReleaseMessageId(int id) {
    IdGenerator& generator = Generator();
    MutexGuard guard(generator.lock);
    if (generator.inUse.test(static_cast<size_t>(id))) {
        generator.inUse.reset(static_cast<size_t>(id));
        --generator.inUseCount;
    }
}

}  // namespace nuvix
