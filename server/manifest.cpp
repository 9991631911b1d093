/*
 * Turns manifest text into a map from list name to check mode and tag. Loading reads the whole
 * file and passes it to the parser, which cuts words off the front of each line's view. A line
 * that fails a check is reported with its number and left out, and parsing goes on with the next.
 */
#include "server/manifest.h"

#include <algorithm>
#include <charconv>

#include "server/text_lines.h"

namespace server {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimBlanksRight(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Takes the next blank-separated word off the front of `s`.
std::string_view takeWord(std::string_view& s) {
  s = skipBlanks(s);
  size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  const std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

}  // namespace

Manifest Manifest::parse(std::string_view text, std::vector<std::string>& problems) {
  Manifest manifest;
  forEachLine(text, [&](int number, std::string_view line) {
    const auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    line = trimBlanksRight(skipBlanks(line));
    if (line.empty() || line.front() == '#') return;

    const std::string_view modeText = takeWord(line);
    const std::string_view tagText = takeWord(line);
    // Blanks inside the name survive: "0 r7 docs/read me.txt" ends up as "docs\read me.txt".
    std::string name(skipBlanks(line));
    if (name.empty()) {
      problem("expected <check mode> <tag> <name>");
      return;
    }

    unsigned mode = 0;
    const auto [end, error] = std::from_chars(modeText.data(), modeText.data() + modeText.size(), mode);
    // from_chars stops at the first non-digit, so "12x" fails on the end pointer and "256" on the
    // range.
    if (error != std::errc{} || end != modeText.data() + modeText.size() || mode > 255) {
      problem("check mode must be a number from 0 to 255");
      return;
    }
    if (tagText.size() > net::kTagSize) {
      problem("tag is longer than 15 bytes");
      return;
    }

    std::replace(name.begin(), name.end(), '/', '\\');
    ManifestEntry entry;
    entry.checkMode = static_cast<uint8_t>(mode);
    // The length check above keeps this copy inside the array; a shorter tag leaves the remaining
    // bytes zero.
    if (tagText != "-") std::copy(tagText.begin(), tagText.end(), entry.tag.begin());
    // emplace keeps the first entry; with slashes already turned, "a/b" and "a\b" collide here.
    if (!manifest.entries.emplace(name, entry).second) problem("second line for " + name + " ignored");
  });
  return manifest;
}

std::optional<Manifest> Manifest::load(const std::filesystem::path& file, std::vector<std::string>& problems) {
  const auto text = readWholeFile(file.string());
  if (!text) return std::nullopt;
  return parse(*text, problems);
}

}  // namespace server
