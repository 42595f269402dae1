// Records go to "apiout_<date>.txt" and "apiin_<date>.txt" in the current
// directory, one line each: "YYYY-MM-DD_hh:mm:ss:mmm " then the text then a
// line feed. Only the local date 2016-02-21 is logged. Each record is handed
// to the file in one append, so records from different threads do not cut
// into each other on systems where an append is a single write.
#include "support/TrafficLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/TextFile.h"

namespace nuvix {

namespace {

constexpr int kLoggingDate = 20160221;
constexpr size_t kTimestampSize = 32;  // "%d-%02d-%02d_%02d:%02d:%02d:%03d " and more

std::atomic<LocalDateTime (*)()> g_clock{nullptr};

LocalDateTime ReadClock() {
    LocalDateTime (*clock)() = g_clock.load();
    return clock != nullptr ? clock() : ReadLocalDateTime();
}

// The outgoing login line "xlogin w1 w2 w3 crypt\r\n" carries the password
// crypt as its last word; whoever reads the log could replay it until the
// server's token changes, so that word is written as asterisks of the same
// length. Returns the index range [begin, end) to mask, or begin == end.
void FindLoginSecret(const char* text, size_t length, size_t* begin, size_t* end) {
    *begin = *end = 0;
    static const char kLogin[] = "xlogin ";
    const size_t prefix = sizeof kLogin - 1;
    if (length < prefix || std::memcmp(text, kLogin, prefix) != 0) return;
    size_t contentEnd = prefix;
    while (contentEnd < length && text[contentEnd] != '\r' && text[contentEnd] != '\n') ++contentEnd;
    size_t wordStart = contentEnd;
    while (wordStart > prefix && text[wordStart - 1] != ' ') --wordStart;
    *begin = wordStart;
    *end = contentEnd;
}

void WriteRecord(const char* prefix, const char* text, bool maskLogin) {
    const LocalDateTime now = ReadClock();
    if (now.year * 10000 + now.month * 100 + now.day != kLoggingDate) return;
    if (text == nullptr) text = "";

    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "%s_%d-%02d-%02d.txt", prefix, now.year, now.month, now.day);
    char timestamp[kTimestampSize];
    const int stampLength = std::snprintf(timestamp, sizeof timestamp, "%d-%02d-%02d_%02d:%02d:%02d:%03d ", now.year,
                                          now.month, now.day, now.hour, now.minute, now.second, now.millisecond);
    if (stampLength <= 0 || static_cast<size_t>(stampLength) >= sizeof timestamp) return;

    const size_t textLength = std::strlen(text);
    const size_t stamp = static_cast<size_t>(stampLength);
    const size_t total = stamp + textLength + 1;
    char* record = static_cast<char*>(std::malloc(total));
    if (record == nullptr) return;  // the record is lost, as with a failed write
    std::memcpy(record, timestamp, stamp);
    std::memcpy(record + stamp, text, textLength);
    record[total - 1] = '\n';
    if (maskLogin) {
        size_t begin = 0;
        size_t end = 0;
        FindLoginSecret(text, textLength, &begin, &end);
        if (end > begin) std::memset(record + stamp + begin, '*', end - begin);
    }
    // A file that cannot be opened or written loses the record silently.
    (void)AppendToTextFile(fileName, record, total);
    std::free(record);
}

}  // namespace

void LogOutgoing(const char* text) { WriteRecord("apiout", text, true); }

void LogIncoming(const char* text) { WriteRecord("apiin", text, false); }

void SetTrafficLogClockForTesting(LocalDateTime (*clock)()) { g_clock.store(clock); }

}  // namespace nuvix
