#pragma once
// Outside text (names on the card, the server's replies, system messages)
// with its control characters written out, so that it shows as what it is
// and can never move a terminal's cursor or retitle its window. Two rules,
// one for each place such text ends up.

#include <string>
#include <string_view>

namespace platform {

// For text held as UTF-16 (a window, a Cause): control characters (C0, DEL,
// C1) as \xNN; bytes that are not UTF-8 as the replacement character.
std::u16string escapeControlsToUtf16(std::string_view utf8);

enum class LineEnds { Keep, Escape };

// For bytes printed as they are (the console): C0 controls and DEL as \xNN,
// a C1 control as \u00NN, the line end kept unless `lineEnds` says not,
// every other byte unchanged.
std::string escapeControlsInBytes(std::string_view text, LineEnds lineEnds = LineEnds::Keep);

}  // namespace platform
