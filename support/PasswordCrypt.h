// The traditional DES-based crypt(3) of Unix password files.
#pragma once

namespace nuvix {

constexpr int kPasswordCryptSize = 14;  // 13 characters and a zero byte

// Writes the 13-character crypt of key (first 8 bytes) under the two salt
// characters into out (at least 14 bytes) and returns out. A missing salt
// character is taken as 'A'; characters outside "./0-9A-Za-z" map to fixed
// values and appear unchanged in the result.
char* PasswordCrypt(const char* key, const char* salt, char* out);

// Test seam, never reachable through the public interface: while set,
// PasswordCrypt hands its work to this function instead (fuzz targets whose
// run the crypt's cost would dominate). Null restores the real crypt. Set it
// before any thread calls PasswordCrypt.
using PasswordCryptFunction = char* (*)(const char* key, const char* salt, char* out);
void SetPasswordCryptForTesting(PasswordCryptFunction crypt);

}  // namespace nuvix
