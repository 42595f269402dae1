// Channel lists of the subscription commands: the application's list of
// names (separated by any run of commas and spaces) rewritten into the
// joined channel entries the server reads, and the writing of those
// entries as "xsub" / "xunsub" lines.
#pragma once

namespace nuvix {

class LineSink;

// Longest piece of a joined list that one command line carries when the
// list can be cut at a comma.
constexpr int kChannelPieceLimit = 1012;

// One channel name as the server reads it: a name beginning with "x" goes
// unchanged, "0x"/"0X" followed by at least one character loses the prefix
// (the hexadecimal digits remain), anything else gets a double-quote marker
// in front. Null for a null or empty name; the caller frees the result
// (FreeText).
char* NormaliseChannelName(const char* name);

// The end of a channel range: unchanged when it begins with "x", its last
// two characters when it is a hexadecimal name longer than "0x", else its
// last character. Null for a null or empty end; the caller frees the result.
char* NormaliseRangeEnd(const char* end);

// False when a name of the list, or an end of a range, begins with "0x"/"0X"
// and does not go on with hexadecimal digits only (at least one): the server
// reads what follows the prefix as the code's bytes, so "0x+f", "0x" or
// "0xZZ" names no channel. Null counts as readable (nothing in it).
bool HexNamesReadable(const char* list);

// The joined entries of every name of the list, comma-separated, in
// list order; a name with a hyphen is the range "start-end", cut at its
// first hyphen. Empty when the list holds only delimiters; null when a name
// or a range part is empty (or the list is null). The caller frees it.
char* NormaliseChannelList(const char* list);

// Writes command, a space, a piece of the joined list and CR LF, unchanged
// through the connection's SendRaw, until the list is used up. A piece is
// the whole rest when it has at most kChannelPieceLimit characters or holds
// no comma within its first kChannelPieceLimit + 1; otherwise it ends before
// the last such comma, which is not sent. Returns 0 (also for a null list:
// nothing is written) or -129 at the first line not written.
int SendChannelCommand(LineSink& connection, const char* command, const char* joined);

}  // namespace nuvix
