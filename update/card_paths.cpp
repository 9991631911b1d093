#include "update/card_paths.h"

#include "platform/utf.h"

namespace update {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Decoding and re-encoding replaces ill-formed UTF-8 the same way for every
// file operation on the name, so the test and the later open see one name.
std::string normalised(std::string_view utf8Name) { return platform::utf16ToUtf8(platform::utf8ToUtf16(utf8Name)); }

}  // namespace

bool isCardRelativeName(std::string_view name) {
  if (name.empty() || isSeparator(name.front())) return false;
  if (name.find(':') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::filesystem::path> cardPath(std::string_view utf8Name) {
  std::string name = normalised(utf8Name);
  if (!isCardRelativeName(name)) return std::nullopt;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(name);
}

CardDirectories createCardDirectories(const platform::CardDirectory& root, std::string_view utf8Name) {
  CardDirectories result;
  const auto path = cardPath(utf8Name);
  if (path) result.directory = root.descend(platform::splitPath(path->native()).directory, true, &result.metLink);
  return result;
}

platform::UniqueFd openCardFile(std::string_view utf8Name) {
  const auto path = cardPath(utf8Name);
  if (!path) return {};
  return platform::openCardFileForReading(path->native());
}

}  // namespace update
