// Handlers of the control lines that carry arguments, called by the
// dispatcher on the receive thread. Each takes the whole line (buffer, start
// and length including its CR LF) that the dispatcher has already checked
// for its CR LF and its command word.
#pragma once

#include <atomic>
#include <cstdint>

namespace nuvix {

class EventSink;

// "xmg " code-word [name [extra]]: reports the result of a subscription
// command. Returns 1 when the code was reported, 0 (nothing reported) for a
// code outside 400..999.
int HandleSubscriptionResult(EventSink* events, const uint8_t* buffer, int start, int length);

// "xauc" code-word: the server's verdict on the login. Code 200 sets
// authorized and is reported as 200, any other code is reported negated.
// Returns 1, or 0 without a report when the line has no code word.
int HandleLoginVerdict(EventSink* events, std::atomic<int32_t>& authorized, const uint8_t* buffer, int start,
                       int length);

}  // namespace nuvix
