// The traditional DES-based crypt(3): the key's 7-bit characters form a DES
// key, the 12-bit salt perturbs the expansion step, and a zero block is
// encrypted 25 times. Bits are held one per byte, most significant first,
// which keeps the code a direct transcription of the standard's tables.
#include "support/PasswordCrypt.h"

#include <cstdint>
#include <cstring>

#include "support/DesTables.h"

namespace nuvix {

namespace {

constexpr int kRounds = 16;
constexpr int kIterations = 25;
constexpr int kKeyCharacters = 8;

// Round keys and the salted expansion: everything one crypt call needs.
struct Schedule {
    uint8_t roundKeys[kRounds][48];
    uint8_t expansion[48];
};

// The numeric value of one salt character. Inside "./0-9A-Za-z" this is the
// character's place in the alphabet; ':' to '@' and '[' to '`' fall into the
// gaps of the subtraction below and get 5..11 and 32..37; everything else is 0.
int SaltValue(unsigned char c) {
    if (c < '.' || c > 'z') return 0;
    int value = c;
    if (value > 'Z') value -= 6;
    if (value > '9') value -= 7;
    return value - '.';
}

char EncodeSixBits(int value) {
    int c = value + '.';
    if (c > '9') c += 7;
    if (c > 'Z') c += 6;
    return static_cast<char>(c);
}

void MakeKeySchedule(const uint8_t key[64], Schedule& schedule) {
    uint8_t cd[56];  // C in 0..27, D in 28..55
    for (int i = 0; i < 28; ++i) {
        cd[i] = key[des::kPermutedChoice1C[i] - 1];
        cd[28 + i] = key[des::kPermutedChoice1D[i] - 1];
    }
    for (int round = 0; round < kRounds; ++round) {
        for (int shift = 0; shift < des::kKeyShifts[round]; ++shift) {
            const uint8_t c0 = cd[0];
            const uint8_t d0 = cd[28];
            std::memmove(cd, cd + 1, 27);
            std::memmove(cd + 28, cd + 29, 27);
            cd[27] = c0;
            cd[55] = d0;
        }
        for (int j = 0; j < 48; ++j) schedule.roundKeys[round][j] = cd[des::kPermutedChoice2[j] - 1];
    }
}

// Each set bit of the 12-bit salt swaps one expansion output with the one
// 24 places further on.
void ApplySalt(int salt, Schedule& schedule) {
    std::memcpy(schedule.expansion, des::kExpansion, sizeof schedule.expansion);
    for (int bit = 0; bit < 12; ++bit) {
        if (((salt >> bit) & 1) != 0) {
            const uint8_t t = schedule.expansion[bit];
            schedule.expansion[bit] = schedule.expansion[bit + 24];
            schedule.expansion[bit + 24] = t;
        }
    }
}

void EncryptBlock(const Schedule& schedule, uint8_t block[64]) {
    uint8_t lr[64];  // L in 0..31, R in 32..63
    for (int i = 0; i < 64; ++i) lr[i] = block[des::kInitialPermutation[i] - 1];
    uint8_t* left = lr;
    uint8_t* right = lr + 32;
    for (int round = 0; round < kRounds; ++round) {
        uint8_t mixed[48];
        for (int j = 0; j < 48; ++j) mixed[j] = right[schedule.expansion[j] - 1] ^ schedule.roundKeys[round][j];
        uint8_t sOut[32];
        for (int box = 0; box < 8; ++box) {
            const uint8_t* six = mixed + 6 * box;
            // Outer bits choose the row, the inner four the column.
            const int index = (six[0] << 5) | (six[5] << 4) | (six[1] << 3) | (six[2] << 2) | (six[3] << 1) | six[4];
            const int value = des::kSBoxes[box][index];
            for (int k = 0; k < 4; ++k) sOut[4 * box + k] = static_cast<uint8_t>((value >> (3 - k)) & 1);
        }
        uint8_t newRight[32];
        for (int j = 0; j < 32; ++j) newRight[j] = left[j] ^ sOut[des::kPermutation[j] - 1];
        std::memcpy(left, right, 32);
        std::memcpy(right, newRight, 32);
    }
    // The halves leave the last round swapped: the output is R16 L16.
    uint8_t preOutput[64];
    std::memcpy(preOutput, right, 32);
    std::memcpy(preOutput + 32, left, 32);
    for (int i = 0; i < 64; ++i) block[i] = preOutput[des::kFinalPermutation[i] - 1];
}

}  // namespace

namespace {
PasswordCryptFunction testingCrypt = nullptr;
}  // namespace

void SetPasswordCryptForTesting(PasswordCryptFunction crypt) { testingCrypt = crypt; }

char* PasswordCrypt(const char* key, const char* salt, char* out) {
    if (testingCrypt != nullptr) return testingCrypt(key, salt, out);
    // DES key: seven bits of each character, shifted left; the low bit of
    // each byte is the parity position, left zero.
    uint8_t keyBits[64] = {};
    if (key != nullptr) {
        for (int i = 0; i < kKeyCharacters && key[i] != '\0'; ++i) {
            const unsigned char c = static_cast<unsigned char>(key[i]);
            for (int j = 0; j < 7; ++j) keyBits[8 * i + j] = static_cast<uint8_t>((c >> (6 - j)) & 1);
        }
    }

    char saltChars[2] = {'A', 'A'};
    if (salt != nullptr && salt[0] != '\0') {
        saltChars[0] = salt[0];
        if (salt[1] != '\0') saltChars[1] = salt[1];
    }
    const int saltValue = SaltValue(static_cast<unsigned char>(saltChars[0])) |
                          (SaltValue(static_cast<unsigned char>(saltChars[1])) << 6);

    Schedule schedule;
    MakeKeySchedule(keyBits, schedule);
    ApplySalt(saltValue, schedule);

    uint8_t block[66] = {};  // 64 result bits, then two zero bits of padding
    for (int i = 0; i < kIterations; ++i) EncryptBlock(schedule, block);

    out[0] = saltChars[0];
    out[1] = saltChars[1];
    for (int i = 0; i < 11; ++i) {
        int value = 0;
        for (int j = 0; j < 6; ++j) value = (value << 1) | block[6 * i + j];
        out[2 + i] = EncodeSixBits(value);
    }
    out[13] = '\0';
    return out;
}

}  // namespace nuvix
