// How long a paced send takes. A message larger than one block travels in
// blocks with the link's pause between two of them (100 ms unless
// --block-delay), so its time is that of its pauses: 1 MiB on a channel
// (1012-byte blocks) takes about 104 s, on a subject (5120-byte blocks)
// about 21 s. The library reports no progress of its own; pub shows the
// estimate's progress on a terminal.
#pragma once

#include <cstddef>
#include <string>

namespace nuvix {
namespace cli {

constexpr int kChannelBlockBytes = 1012;  // the link's default channel block (payload before encoding)
constexpr int kSubjectBlockBytes = 5120;  // fixed for subjects
constexpr int kFastestBlockDelayMs = 10;
// A send estimated to take longer than this is announced with advice.
constexpr double kLongSendSeconds = 10.0;

struct SendPlan {
    std::size_t bytes = 0;
    bool subject = false;
    int channelBlockBytes = kChannelBlockBytes;
    int blockDelayMs = 100;

    long Blocks() const;
    double Seconds() const;  // the pauses between the blocks
};

// "1.0 MiB", "100 KiB", "512 B".
std::string SizeText(double bytes);
// "104 s", "34 min 32 s", "1 h 5 min".
std::string DurationText(double seconds);

// Before a send of more than kLongSendSeconds: how long it takes and how to
// make it faster; empty for a shorter one.
std::string LongSendAdvice(const SendPlan& plan, const std::string& target);

// "340 KiB of 1.0 MiB, 9.8 KiB/s, 72 s left": the estimated state after
// elapsed seconds (never past 99% of the bytes until the send has ended).
std::string ProgressText(const SendPlan& plan, double elapsedSeconds);

}  // namespace cli
}  // namespace nuvix
