// The application's writes, built into lines and handed to a line sink:
// channel and subject messages (one short-form line, or block lines paced by
// the block delay) and the subscription commands. Each returns what the
// link's slot of the same name returns.
#pragma once

#include <atomic>
#include <cstdint>

namespace nuvix {

class EventSink;
class LineSink;

// The settings a publisher reads: the block size and the block delay may
// change at any time from another thread, so they are read where used.
struct PublishSettings {
    const std::atomic<int32_t>& blockSize;
    const std::atomic<int32_t>& blockDelay;
    int32_t subjectBlockSize;
};

// Channel lines go out unchanged (SendRaw): not logged, not scrambled.
int PublishChannelMessage(LineSink& out, const PublishSettings& settings, const char* channelName,
                          const char* messageName, const uint8_t* data, int length);
// Subject lines go out through SendLine (logged, scrambled).
int PublishSubjectMessage(LineSink& out, const PublishSettings& settings, const char* subjectName,
                          const uint8_t* data, int length);

// "xsub" / "xunsub" with the joined list, unchanged; 0, or the refusal or
// send failure code.
int SubscribeChannels(LineSink& out, const char* channelList);
int UnsubscribeChannels(LineSink& out, const char* channelList);
// One "x$js" / "x$ju" line per subject through SendLine; problems with one
// subject are reported to events and do not stop the others. The count of
// lines sent, or -141 for a missing or empty list.
int SubscribeSubjects(LineSink& out, EventSink* events, const char* subjectList);
int UnsubscribeSubjects(LineSink& out, EventSink* events, const char* subjectList);

}  // namespace nuvix
