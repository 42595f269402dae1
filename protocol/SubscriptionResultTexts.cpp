/*
 * Maps a result code to its fixed text by subtracting the first code of its range and indexing a
 * table.
 */
#include "protocol/SubscriptionResultTexts.h"

namespace nuvix {

namespace {

constexpr int kFirstChannelResult = 600;
constexpr int kFirstSubjectResult = 700;

// Indexed by code - 600.
const char* const channelResultTexts[] = {
    "Command OK",
    "Invalid Channel",
    "Channel Overflow",
    "Duplicate Channel",
    "Unsubscribe non-subscribe Channel",
    "Subscribe No-Permission Channel",
};

// Indexed by code - 700.
const char* const subjectResultTexts[] = {
    "Subject Command OK",
    "Invalid Subject",
    "Subject Overflow",
    "Duplicate Subject",
    "Unsubscribe non-subscribe Subject",
    "Subscribe No-Permission Subject",
};

constexpr int kTextCount = static_cast<int>(sizeof channelResultTexts / sizeof channelResultTexts[0]);
// Lookup checks both tables against kTextCount, which is taken from the channel table alone; a
// shorter subject table would be read past its end.
static_assert(sizeof subjectResultTexts == sizeof channelResultTexts, "both tables cover six codes");

// Code 605 gives index 5, the last text; 599 gives -1 and 606 gives 6, both null, and
// HandleSubscriptionResult then keeps the text from the line.
const char* Lookup(const char* const* table, int index) {
    return index >= 0 && index < kTextCount ? table[index] : nullptr;
}

}  // namespace

const char* ChannelResultText(int code) { return Lookup(channelResultTexts, code - kFirstChannelResult); }

const char* SubjectResultText(int code) { return Lookup(subjectResultTexts, code - kFirstSubjectResult); }

}  // namespace nuvix
