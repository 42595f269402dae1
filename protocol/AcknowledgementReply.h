// The "x$ja" reply to a server's acknowledgement request.
#pragma once

#include <cstdint>

namespace nuvix {

// Builds the reply to the (unscrambled) request line into out, which holds
// capacity bytes: "x$ja", the request's bytes 14 to 20 + n (n the sum of
// the two length bytes at 19 and 20, each biased by 32), CR LF. Returns the
// reply's length, or 0 when the request does not ask for a reply (bit 0x40
// of byte 4 clear) or cannot be answered without reading past its content:
// too short, a length byte below 32, or n bytes that run into the line end.
int BuildAcknowledgementReply(const uint8_t* line, int length, uint8_t* out, int capacity);

}  // namespace nuvix
