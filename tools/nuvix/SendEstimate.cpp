/*
 * Estimates a paced send from its size, block size and pause, and words the result for the user.
 * Blocks feeds Seconds, on which both LongSendAdvice and ProgressText rest. Nothing here measures
 * the real transfer.
 */
#include "tools/nuvix/SendEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nuvix {
namespace cli {

long SendPlan::Blocks() const {
    // The lower bound of 1 keeps a zero or negative block size from reaching the division below.
    const std::size_t perBlock = static_cast<std::size_t>(subject ? kSubjectBlockBytes : std::max(channelBlockBytes, 1));
    // Rounds up, and an empty message still counts as one block: 1048576 bytes in blocks of 1012
    // make 1037.
    return static_cast<long>(std::max<std::size_t>(1, (bytes + perBlock - 1) / perBlock));
}

// There is one pause fewer than blocks: 1037 blocks at 100 ms take 103.6 s, and a single block
// takes 0.
double SendPlan::Seconds() const { return static_cast<double>(Blocks() - 1) * blockDelayMs / 1000.0; }

std::string SizeText(double bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024) {
        std::snprintf(text, sizeof text, "%.0f KiB", bytes / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    }
    return text;
}

std::string DurationText(double seconds) {
    // Rounding comes before the unit is chosen, so 119.6 becomes 120 and reads "2 min 0 s", not
    // "120 s".
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (s < 120) {
        std::snprintf(text, sizeof text, "%ld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%ld min %ld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld h %ld min", s / 3600, (s % 3600) / 60);
    }
    return text;
}

std::string LongSendAdvice(const SendPlan& plan, const std::string& target) {
    if (plan.Seconds() <= kLongSendSeconds) return {};
    std::string text = "sending " + SizeText(static_cast<double>(plan.bytes)) + " to " + target + " takes about " +
                       DurationText(plan.Seconds()) + ": " + std::to_string(plan.Blocks()) + " blocks with a pause of " +
                       std::to_string(plan.blockDelayMs) + " ms between two";
    std::string faster;
    if (plan.blockDelayMs > kFastestBlockDelayMs) {
        // Each alternative changes one setting in a copy of the plan, so the subject's time below
        // still uses the current pause. For 1 MiB on a channel at 100 ms they read "10 s" and "20
        // s".
        SendPlan quick = plan;
        quick.blockDelayMs = kFastestBlockDelayMs;
        faster = "--block-delay " + std::to_string(kFastestBlockDelayMs) + " (about " + DurationText(quick.Seconds()) + ")";
    }
    if (!plan.subject) {
        SendPlan bySubject = plan;
        bySubject.subject = true;
        if (!faster.empty()) faster += ", or ";
        faster += "a subject, whose blocks carry " + std::to_string(kSubjectBlockBytes) + " bytes (about " +
                  DurationText(bySubject.Seconds()) + ")";
    }
    if (!faster.empty()) text += "; faster: " + faster;
    return text;
}

std::string ProgressText(const SendPlan& plan, double elapsedSeconds) {
    const double total = static_cast<double>(plan.bytes);
    const double seconds = plan.Seconds();
    // A plan without pauses would divide by zero, so it goes straight to the 99% cap.
    const double share = seconds > 0 ? std::min(elapsedSeconds / seconds, 0.99) : 0.99;
    const double sent = total * std::max(share, 0.0);
    const double rate = elapsedSeconds > 0 ? sent / elapsedSeconds : 0;
    // Halfway through 1 MiB at 103.6 s this reads "512 KiB of 1.0 MiB, 10 KiB/s, 52 s left". Past
    // the estimate, the time left stays at 0.
    return SizeText(sent) + " of " + SizeText(total) + ", " + SizeText(rate) + "/s, " +
           DurationText(std::max(seconds - elapsedSeconds, 0.0)) + " left";
}

}  // namespace cli
}  // namespace nuvix
