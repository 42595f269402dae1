#include "support/PasswordCrypt.h"

#include <cstring>

namespace nuvix {

// Placeholder until the DES crypt lands.
char* PasswordCrypt(const char*, const char* salt, char* out) {
    std::memset(out, '.', 13);
    out[0] = (salt != nullptr && salt[0] != '\0') ? salt[0] : 'A';
    out[1] = (salt != nullptr && salt[0] != '\0' && salt[1] != '\0') ? salt[1] : 'A';
    out[13] = '\0';
    return out;
}

}  // namespace nuvix
