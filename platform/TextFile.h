// Appending to a text file that other processes may read and write meanwhile.
#pragma once

#include <cstddef>

namespace nuvix {

// Opens path for appending as a text file (created when missing), without
// denying other readers or writers, writes length bytes, flushes and closes.
// Returns false when the file could not be opened or the write failed.
bool AppendToTextFile(const char* path, const char* bytes, size_t length);

}  // namespace nuvix
