// The lines of subscriptions, for both ends: the client's commands
// ("xsub LIST", "xunsub LIST" plain; "x$js NAME", "x$ju NAME" scrambled, the
// subject name behind its "%T" prefix) and the server's answer to each
// channel entry or subject ("xmg CODE NAME").
#pragma once

#include <cstddef>
#include <string>

namespace nuvix {

constexpr char kSubscribeChannelsWord[] = "xsub";
constexpr char kUnsubscribeChannelsWord[] = "xunsub";
constexpr char kSubscribeSubjectWord[] = "x$js";
constexpr char kUnsubscribeSubjectWord[] = "x$ju";
constexpr char kSubscriptionResultWord[] = "xmg ";

// "WORD NAME\r\n" for a subject command, the name behind "%T" unless it
// needs none (SubjectNeedsPrefix), into out (capacity bytes). Its length, or
// -1 when it does not fit.
int BuildSubjectCommandLine(char* out, size_t capacity, const char* word, const char* name);

// "xmg CODE NAME\r\n".
std::string SubscriptionResultLine(int code, const std::string& name);

}  // namespace nuvix
