// What a line from a backbone must be before the server relays it: another
// process (or anything that can write to the backbone) produced it, so it
// is checked as a client's line would be.
#pragma once

#include <cstddef>
#include <string>

namespace nuvix {
namespace server {

// The key of a plain (unscrambled) subject line: its name sits behind a
// length byte. False when the line is too short for the name it announces.
bool SubjectKeyOfLine(const char* line, size_t length, std::string* key);

// True when the line may go to the subscribers of key: it ends in its only
// line feed, is at most maxLineBytes long, and belongs to the key: a
// channel line starts with the code its key names, a subject line names
// the key's subject.
bool LineFitsKey(const std::string& key, const char* line, size_t length, size_t maxLineBytes);

}  // namespace server
}  // namespace nuvix
