// Texts of the well-known subscription results: 600 to 605 for channels and
// 700 to 705 for subjects. Other result codes carry their own text on the
// "xmg " line.
#pragma once

namespace nuvix {

// The text of a channel result code 600..605, null for any other code.
const char* ChannelResultText(int code);
// The text of a subject result code 700..705, null for any other code.
const char* SubjectResultText(int code);

}  // namespace nuvix
