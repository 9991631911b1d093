/*
 * A listed name is normalised, tested for staying below the card root and given '/' separators
 * before a file operation sees it. A name that fails the test comes back as nothing, which
 * openCardFile() turns into EINVAL. createCardDirectories() records the first directory it found
 * missing, and removeMadeDirectories() takes from that record where to stop.
 */
#include "update/card_paths.h"

#include <algorithm>
#include <cerrno>

#include "platform/utf.h"

namespace update {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Decoding and re-encoding replaces ill-formed UTF-8 the same way for every
// file operation on the name, so the test and the later open see one name.
// ASCII comes back as it was, so it is spared the round trip.
std::string normalised(std::string_view utf8Name) {
  const bool ascii =
      std::all_of(utf8Name.begin(), utf8Name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(utf8Name);
  return platform::utf16ToUtf8(platform::utf8ToUtf16(utf8Name));
}

// The first directory on `directory` that is missing below `root`; empty
// when another reason stops the walk.
std::string firstMissing(const platform::CardDirectory& root, std::string_view directory) {
  // Tries growing prefixes: for "a/b/c" with only "a" present, "a" is reached, then "a/b" gives
  // ENOENT and is returned.
  for (size_t end = directory.find('/');; end = directory.find('/', end + 1)) {
    const std::string_view prefix = directory.substr(0, end);
    if (const auto reached = root.descend(prefix, false); !reached) {
      return reached.error() == ENOENT ? std::string(prefix) : std::string();
    }
    if (end == std::string_view::npos) return {};
  }
}

}  // namespace

bool isCardRelativeName(std::string_view name) {
  if (name.empty() || isSeparator(name.front())) return false;
  if (name.find(':') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    // Whole components are compared, so "a..b" passes, while "a\..\b" fails at its second
    // component, where start is 2 and end is 4.
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> cardRelativePath(std::string_view utf8Name) {
  std::string name = normalised(utf8Name);
  if (!isCardRelativeName(name)) return std::nullopt;
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::optional<std::filesystem::path> cardPath(std::string_view utf8Name) {
  auto name = cardRelativePath(utf8Name);
  if (!name) return std::nullopt;
  return std::filesystem::path(std::move(*name));
}

CardDirectories createCardDirectories(const platform::CardDirectory& root, std::string_view utf8Name) {
  CardDirectories result;
  const auto path = cardPath(utf8Name);
  if (!path) return result;
  result.path = platform::splitPath(path->native()).directory;
  // A directory that is already there leaves firstMade empty, so a later removal touches nothing.
  if (auto present = root.descend(result.path, false)) {
    result.directory = std::move(*present);
    return result;
  }
  // Has to come before the creating descent, after which nothing would be missing.
  result.firstMade = firstMissing(root, result.path);
  auto made = root.descend(result.path, true, &result.metLink);
  if (made) {
    result.directory = std::move(*made);
  } else {
    result.error = made.error();
  }
  return result;
}

void removeMadeDirectories(const platform::CardDirectory& root, const CardDirectories& made) {
  if (made.firstMade.empty()) return;
  std::string_view directory = made.path;
  // Comparing lengths is enough, as each step shortens the same path: with path "a/b/c" and
  // firstMade "a/b", the directories of length 5 and 3 are removed, and "a" with length 1 ends the
  // loop.
  while (directory.size() >= made.firstMade.size()) {
    const platform::SplitPath split = platform::splitPath(directory);
    const auto parent = root.descend(split.directory, false);
    // A directory that still holds something ends the walk, as its parents then hold it.
    if (!parent || !parent->removeDirectory(split.name)) return;
    directory = split.directory;
  }
}

platform::Result<platform::UniqueFd> openCardFile(std::string_view utf8Name) {
  const auto path = cardPath(utf8Name);
  if (!path) return platform::Failure{EINVAL};
  return platform::openCardFileForReading(path->native());
}

}  // namespace update
