// Seed material for the library's own pseudo-random generators.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvix {

// Fills words[0..count) with seed material that differs between processes
// and between runs: the system's entropy source where there is one, always
// mixed with the clocks, the thread's identity and addresses that address
// space layout randomisation moves. An entropy source that is missing,
// throws, or returns a fixed sequence therefore never makes two processes
// start alike.
void FillRandomSeed(uint32_t* words, size_t count);

}  // namespace nuvix
