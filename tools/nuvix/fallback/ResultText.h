// Readable texts of the result codes, for the nuvix tool when it is built
// without the C++ layer (see NuvixClient.h in this folder).
#pragma once

#include "Nuvix15SE.h"

// Returns string literals, never null, so callers may keep the pointer and must not free it. Codes
// with a text of their own are settled in the switch; the ranges below catch the rest.
inline const char* ResultText(int code) {
    switch (code) {
        case 1: return "login line sent";
        case 0: return "done";
        case 200: return "login accepted";
        case -100: return "connection lost";
        case -101: return "could not connect to the server";
        case -105: return "no greeting from the server in time";
        case -107: return "the server gave no login verdict in time";
        case -108: return "could not connect through the proxy";
        case -121: return "block of an unknown message";
        case -122: return "broken channel message";
        case -123: return "broken subject message";
        case -127: return "incomplete message expired";
        case -129: return "could not send to the server";
        case -140: return "channel name or list not valid";
        case -141: return "subject name or list not valid";
        case -142: return "no data to send";
        case -161: return "notice from the server";
        case 600: return "Command OK";
        case 601: return "Invalid Channel";
        case 602: return "Channel Overflow";
        case 603: return "Duplicate Channel";
        case 604: return "Unsubscribe non-subscribe Channel";
        case 605: return "Subscribe No-Permission Channel";
        case 700: return "Subject Command OK";
        case 701: return "Invalid Subject";
        case 702: return "Subject Overflow";
        case 703: return "Duplicate Subject";
        case 704: return "Unsubscribe non-subscribe Subject";
        case 705: return "Subscribe No-Permission Subject";
        default: break;
    }
    // Starts at 606 because 600 to 605 have already returned: 603 gives "Duplicate Channel", 650
    // this general text.
    if (code >= 606 && code <= 699) return "channel subscription result";
    if (code >= 706 && code <= 799) return "subject subscription result";
    // Refusals of subscriptions lie in two bands with a gap between them. -450 and -850 match
    // here, -250 matches the login band on the next line, and -700 is in neither and ends as
    // "unknown result".
    if ((code <= -400 && code >= -599) || (code <= -800 && code >= -999)) return "subscription refused by the server";
    if (code <= -200 && code >= -399) return "login refused by the server";
    return "unknown result";
}
