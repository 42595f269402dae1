#include "connection/Nuvix2TCP.h"

#include <cstring>

namespace nuvix {

// Placeholders until line sending and the scramble land.
int Nuvix2TCP::SendLine(uint8_t* buffer, int start, int length) { return SendRaw(buffer, start, length); }
int Nuvix2TCP::SendString(const char* text) {
    return SendLine(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), 0, static_cast<int>(std::strlen(text)));
}
int Nuvix2TCP::UnscrambleLine(uint8_t*, int, int length) { return length; }

}  // namespace nuvix
