#pragma once
// Card names (UTF-8 from the server, components separated by backslashes)
// become file system paths here and nowhere else, and every listed file is
// reached through the card walk (platform/card_directory.h), which passes no
// link and opens no special file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/card_directory.h"

namespace update {

// True when the name stays below the card root in any spelling: not empty,
// no leading separator of either kind, no drive colon, no ".." component.
bool isCardRelativeName(std::string_view utf8Name);

// The path relative to the working directory (the card root), or nothing when
// the name would leave the card.
std::optional<std::filesystem::path> cardPath(std::string_view utf8Name);
// The same as components separated by '/', for the card walk.
std::optional<std::string> cardRelativePath(std::string_view utf8Name);

// The directory that holds a listed file, with every directory of the name
// before it created below `root` (existing ones count as created). Without
// `directory` on the first that fails and for a name that would leave the
// card; `metLink` then tells that a link stood where a directory belongs,
// and `error` the system's reason.
// `path` is the directory's path below the root, and `firstMade` the first
// directory on it that this call made (empty when it made none).
struct CardDirectories {
  std::optional<platform::CardDirectory> directory;
  bool metLink = false;
  int error = 0;
  std::string path;
  std::string firstMade;
};
CardDirectories createCardDirectories(const platform::CardDirectory& root, std::string_view utf8Name);

// Takes back what createCardDirectories() made, deepest first, as far as the
// directories are empty.
void removeMadeDirectories(const platform::CardDirectory& root, const CardDirectories& made);

// The listed file for reading; closed when it is missing, reached through a
// link or no regular file.
platform::Result<platform::UniqueFd> openCardFile(std::string_view utf8Name);

}  // namespace update
