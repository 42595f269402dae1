// Channel subscriptions: "xsub" / "xunsub" lines, written unchanged (not
// logged, not scrambled). The server answers each later with an "xmg"
// control line; nothing here waits for it.
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/ChannelList.h"
#include "protocol/LineSink.h"
#include "protocol/Publishing.h"
#include "protocol/SubscriptionLines.h"
#include "support/TextFunctions.h"

namespace nuvix {

namespace {

// A CR or LF inside a name would end the command line early and let the
// rest of the name pass as a line of its own, so such a list is refused
// whole. (A zero byte cannot occur: it ends the list.)
bool HoldsLineBreak(const char* list) { return std::strpbrk(list, "\r\n") != nullptr; }

int ChannelCommand(LineSink& connection, const char* command, const char* channelList) {
    if (channelList == nullptr || channelList[0] == '\0') return NUVIX_INVALID_CHANNEL;
    if (HoldsLineBreak(channelList)) return NUVIX_INVALID_CHANNEL;
    // A hexadecimal name the server could not read is refused here, whole,
    // with the code publish gives it, rather than answered 601 later.
    if (!HexNamesReadable(channelList)) return NUVIX_INVALID_CHANNEL;
    // A list that does not normalise (a range with an empty start or end)
    // gives no text: nothing is written and the result is 0.
    char* joined = NormaliseChannelList(channelList);
    const int result = SendChannelCommand(connection, command, joined);
    FreeText(joined);
    return result;
}

}  // namespace

int SubscribeChannels(LineSink& out, const char* channelList) {
    return ChannelCommand(out, kSubscribeChannelsWord, channelList);
}

int UnsubscribeChannels(LineSink& out, const char* channelList) {
    return ChannelCommand(out, kUnsubscribeChannelsWord, channelList);
}

}  // namespace nuvix
