// A stand-in for the password crypt in the fuzz targets whose runs its cost
// would dominate: the same shape of answer (the two salt characters, eleven
// characters of "./0-9A-Za-z", a zero byte), computed in a few steps.
// PasswordCryptFuzzer keeps the real crypt under the fuzzer.
#pragma once

#include <cstdint>

#include "support/PasswordCrypt.h"

namespace nuvix {
namespace fuzzing {

inline char* CheapCrypt(const char* key, const char* salt, char* out) {
    static const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uint32_t h = 2166136261u;
    for (int i = 0; key != nullptr && i < 8 && key[i] != '\0'; ++i) h = (h ^ static_cast<uint8_t>(key[i])) * 16777619u;
    out[0] = salt != nullptr && salt[0] != '\0' ? salt[0] : 'A';
    out[1] = salt != nullptr && salt[0] != '\0' && salt[1] != '\0' ? salt[1] : 'A';
    for (int i = 2; i < kPasswordCryptSize - 1; ++i) {
        h = (h ^ static_cast<uint8_t>(out[i - 1])) * 16777619u;
        out[i] = kAlphabet[h % 64];
    }
    out[kPasswordCryptSize - 1] = '\0';
    return out;
}

inline void UseCheapCrypt() { SetPasswordCryptForTesting(&CheapCrypt); }

}  // namespace fuzzing
}  // namespace nuvix
