#pragma once
// Card names (UTF-8 from the server, components separated by backslashes)
// become file system paths here and nowhere else.

#include <filesystem>
#include <optional>
#include <string_view>

namespace update {

// True when the name stays below the card root in any spelling: not empty,
// no leading separator of either kind, no drive colon, no ".." component.
bool isCardRelativeName(std::string_view utf8Name);

// The path relative to the working directory (the card root), or nothing when
// the name would leave the card.
std::optional<std::filesystem::path> cardPath(std::string_view utf8Name);

// Creates every directory named by the name's components before the last
// one; existing ones count as created. False on the first that fails.
bool createCardDirectories(std::string_view utf8Name);

}  // namespace update
