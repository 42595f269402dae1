#include <cstdlib>

#include "connection/Nuvix2TCP.h"
#include "platform/Mutex.h"

namespace nuvix {

namespace {

// One draw of the C library generator, kept to its portable range 0..32767
// so ids are distributed alike on every platform.
int DrawFifteenBits() { return std::rand() & 0x7FFF; }

}  // namespace

// Bit 0x20 is forced on in both bytes, so neither byte of an id is ever CR,
// LF or NUL and the id can travel inside a line as it is. An id never
// repeats the one drawn just before it on this connection: a receiver keys
// pending blocks by id. The lock keeps the draw and the replacement of
// lastMessageId together when several threads publish at once (and keeps the
// generator's state to one thread at a time).
int Nuvix2TCP::NextMessageId() {
    static Mutex drawLock;
    MutexGuard guard(drawLock);
    int id;
    do {
        id = (DrawFifteenBits() & 0xDFDF) | 0x2020;
    } while (id == lastMessageId.load());
    lastMessageId.store(id);
    return id;
}

}  // namespace nuvix
