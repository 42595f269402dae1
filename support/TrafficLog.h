// The traffic log: protocol lines recorded in two dated text files in the
// current directory ("apiout_YYYY-MM-DD.txt" for sent lines, "apiin_..." for
// received control lines). It writes only on the local date 2016-02-21; on
// every other day a call costs one clock reading. No lock: each call opens,
// appends and closes the file by itself.
#pragma once

#include "platform/Clock.h"

namespace nuvix {

// A whole outgoing line as SendLine passes it (CR LF included).
void LogOutgoing(const char* text);
// A received control line's content, or a fixed text of the login.
void LogIncoming(const char* text);

// Test seam: the local clock the log reads (null restores the real one).
void SetTrafficLogClockForTesting(LocalDateTime (*clock)());

}  // namespace nuvix
