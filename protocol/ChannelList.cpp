/*
 * Turns an application's channel list into the compact text the server reads, then writes it out
 * as command lines of bounded size. The list is split into names, each name or range is rewritten,
 * and the results are joined with commas; the joined text is later cut at those same commas. The
 * digits after a "0x" prefix are not checked during rewriting, so a caller that wants bad ones
 * refused has to run the readability check on the raw list first. Rewritten texts are heap copies
 * that their receiver frees.
 */
#include "protocol/ChannelList.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/Nuvix15SE.h"
#include "protocol/LineSink.h"
#include "protocol/HexChannelName.h"
#include "support/TextFunctions.h"
#include "support/Tokenizer.h"

namespace nuvix {

namespace {

const char kListDelimiters[] = ", ";

int32_t TextLength(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

// "0x" or "0X" followed by at least one more character.
bool IsHexName(const char* name, int32_t length) {
    return length > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
}

}  // namespace

char* NormaliseChannelName(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    const int32_t length = TextLength(name);
    if (name[0] == 'x') return CopyFrom(name, length, 0);
    if (IsHexName(name, length)) return CopyFrom(name, length, 2);
    return Concat("\"", name);
}

char* NormaliseRangeEnd(const char* end) {
    if (end == nullptr || end[0] == '\0') return nullptr;
    const int32_t length = TextLength(end);
    if (end[0] == 'x') return CopyFrom(end, length, 0);
    // Only the tail of the end goes out: "0x4142-0x4148" becomes "4142-48", and the plain range
    // "AB1-AB9" becomes a quoted AB1 followed by "-9".
    if (IsHexName(end, length)) return CopyFrom(end, length, length - 2);
    return CopyFrom(end, length, length - 1);
}

namespace {

// Stricter than IsHexName: a bare "0x" is refused here, while NormaliseChannelName would mark it
// as a plain name.
bool HexPartReadable(const char* part) {
    return !HasHexPrefix(part) || AllHexDigits(part + 2, std::strlen(part + 2));
}

}  // namespace

bool HexNamesReadable(const char* list) {
    if (list == nullptr) return true;
    Tokenizer names(list, kListDelimiters);
    while (names.HasMore()) {
        char* name = names.Next();
        if (name == nullptr) break;
        char* hyphen = std::strchr(name, '-');
        if (hyphen != nullptr) {
            *hyphen = '\0';  // the tokenizer's own copy: the start ends here
            // With the cut at the first hyphen, a second one stays in the end part, so
            // "0x41-0x42-43" fails because a hyphen is no hexadecimal digit.
            if (!HexPartReadable(hyphen + 1)) return false;
        }
        if (!HexPartReadable(name)) return false;
    }
    return true;
}

char* NormaliseChannelList(const char* list) {
    if (list == nullptr) return nullptr;
    Tokenizer names(list, kListDelimiters);
    // Each entry may be one character longer than its name (the
    // double-quote marker), so the output grows as it needs to.
    std::string joined;
    while (names.HasMore()) {
        char* name = names.Next();
        if (name == nullptr) break;
        char* hyphen = std::strchr(name, '-');
        char* entry = nullptr;
        if (hyphen != nullptr) {
            *hyphen = '\0';  // the tokenizer's own copy: the start ends here
            char* start = NormaliseChannelName(name);
            char* end = NormaliseRangeEnd(hyphen + 1);
            // A range with an empty side, such as "AB-", leaves entry null, which rejects the list
            // below.
            if (start != nullptr && end != nullptr) {
                char* withHyphen = Concat(start, "-");
                if (withHyphen != nullptr) entry = Concat(withHyphen, end);
                FreeText(withHyphen);
            }
            FreeText(start);
            FreeText(end);
        } else {
            entry = NormaliseChannelName(name);
        }
        // One bad entry voids the whole list, so a caller never gets a partly rewritten one.
        if (entry == nullptr) return nullptr;
        if (!joined.empty()) joined += ',';
        joined += entry;
        FreeText(entry);
    }
    return CopyPrefix(joined.c_str(), static_cast<int32_t>(joined.size()));
}

int SendChannelCommand(LineSink& connection, const char* command, const char* joined) {
    if (joined == nullptr || command == nullptr) return 0;
    const size_t commandLength = std::strlen(command);
    const char* rest = joined;
    int32_t restLength = TextLength(joined);
    while (restLength > 0) {
        int32_t pieceLength = restLength;
        int32_t skip = restLength;  // characters of rest used up by this line
        if (restLength > kChannelPieceLimit) {
            // With 1500 characters left and the last usable comma at index 1012, the piece is 1012
            // long, skip is 1013 and 487 remain.
            const int32_t comma = FindLast(rest, restLength, ',', kChannelPieceLimit);
            if (comma >= 0) {
                pieceLength = comma;
                skip = comma + 1;
            }
        }
        // The 2 is for CR LF; there is no terminating zero, since SendRaw is given the length.
        const size_t lineLength = commandLength + 1 + static_cast<size_t>(pieceLength) + 2;
        char* line = static_cast<char*>(std::malloc(lineLength));
        if (line == nullptr) return NUVIX_SEND_FAILED;
        std::memcpy(line, command, commandLength);
        line[commandLength] = ' ';
        std::memcpy(line + commandLength + 1, rest, static_cast<size_t>(pieceLength));
        line[lineLength - 2] = '\r';
        line[lineLength - 1] = '\n';
        const int written =
            connection.SendRaw(reinterpret_cast<const uint8_t*>(line), 0, static_cast<int>(lineLength));
        std::free(line);
        // Pieces written before the failure are not taken back, so the command may have gone out
        // in part.
        if (written == 0) return NUVIX_SEND_FAILED;
        // skip is at least 1, even for a comma at index 0, so the loop ends.
        rest += skip;
        restLength -= skip;
    }
    return 0;
}

}  // namespace nuvix
