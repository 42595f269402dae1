// libFuzzer target for the real password crypt (the other targets that log
// in replace it with a cheap stand-in): any key and salt bytes give 13
// characters and a zero byte, the first two the salt as given (or 'A' for a
// missing one), the other eleven from "./0-9A-Za-z", and nothing is written
// past the fourteen bytes.
//
// Input layout: byte 0 and 1 the salt (a zero byte ends it), the rest the key
// (a zero byte ends it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/CheckingSink.h"
#include "support/PasswordCrypt.h"

namespace {

using nuvix::fuzzing::Check;

bool InAlphabet(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256) return 0;
    const char salt[3] = {static_cast<char>(data[0]), static_cast<char>(data[1]), '\0'};
    const std::string key(reinterpret_cast<const char*>(data + 2), size - 2);

    char out[nuvix::kPasswordCryptSize + 8];
    std::memset(out, 0x7F, sizeof out);
    nuvix::PasswordCrypt(key.c_str(), salt, out);
    Check(out[nuvix::kPasswordCryptSize - 1] == '\0');
    Check(static_cast<unsigned char>(out[nuvix::kPasswordCryptSize]) == 0x7F);  // nothing past its size
    Check(out[0] == (salt[0] != '\0' ? salt[0] : 'A'));
    Check(out[1] == (salt[0] != '\0' && salt[1] != '\0' ? salt[1] : 'A'));
    for (int i = 2; i < nuvix::kPasswordCryptSize - 1; ++i) Check(InAlphabet(out[i]));

    return 0;
}
