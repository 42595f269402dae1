// The one way status reports are worded and handed to the event sink.
#pragma once

namespace nuvix {

class EventSink;

// One OnStatus call on the sink: "detail - message" when both are
// non-empty, the non-empty one alone, or a null text when neither is.
// Nothing happens without a sink (or when the text's memory cannot be had).
void ReportStatus(EventSink* sink, int code, const char* detail, const char* message);

}  // namespace nuvix
