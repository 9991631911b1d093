#include "net/proxy_wine_registry.h"

#include <fstream>
#include <system_error>

#include "platform/ascii.h"
#include "platform/hex.h"

namespace net {
namespace {

// Reads an escaped name from `text` at `pos` up to the unescaped `close`
// character and leaves `pos` behind it. Only the escapes that can stand for
// plain ASCII are undone (a doubled backslash, an escaped bracket or quote);
// Wine writes every other escape for characters outside printable ASCII, so
// keeping those as written can never make a different name match ours.
std::optional<std::string> readEscapedName(std::string_view text, size_t& pos, char close) {
  std::string name;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == close) return name;
    if (c == '\\' && pos < text.size()) {
      const char next = text[pos];
      if (next == '\\' || next == '"' || next == '[' || next == ']') {
        name += next;
        ++pos;
        continue;
      }
    }
    name += c;
  }
  return std::nullopt;  // the name never ended
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "12,34, ab" into bytes: every item one or two hex digits, blanks around
// items allowed, nothing else. Bytes past `maxBytes` are checked but not kept.
std::optional<std::vector<uint8_t>> parseHexList(std::string_view data, size_t maxBytes) {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < data.size() && isBlank(data[pos])) ++pos;
  };
  skipBlanks();
  if (pos == data.size()) return bytes;  // "hex:" alone is an empty value
  while (true) {
    skipBlanks();
    int value = 0;
    int digits = 0;
    while (pos < data.size() && digits < 3 && platform::hexDigitValue(data[pos]) >= 0) {
      value = value * 16 + platform::hexDigitValue(data[pos++]);
      ++digits;
    }
    if (digits == 0 || digits > 2) return std::nullopt;
    if (bytes.size() < maxBytes) bytes.push_back(static_cast<uint8_t>(value));
    skipBlanks();
    if (pos == data.size()) return bytes;
    if (data[pos++] != ',') return std::nullopt;
  }
}

// Walks the file one logical line at a time: a line that ends in a backslash
// is joined with the next, whose leading blanks are dropped.
class LogicalLines {
 public:
  explicit LogicalLines(std::string_view text) : m_text(text) {}

  bool next(std::string& line) {
    line.clear();
    if (m_pos >= m_text.size()) return false;
    bool continued = true;
    bool first = true;
    while (continued && m_pos < m_text.size()) {
      size_t end = m_text.find('\n', m_pos);
      if (end == std::string_view::npos) end = m_text.size();
      std::string_view piece = m_text.substr(m_pos, end - m_pos);
      m_pos = end + 1;
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (!first) {
        while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
      }
      first = false;
      continued = !piece.empty() && piece.back() == '\\';
      if (continued) piece.remove_suffix(1);
      line += piece;
    }
    return true;
  }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

std::optional<std::vector<uint8_t>> findWineRegistryBinary(std::string_view fileText, std::string_view keyPath,
                                                           std::string_view valueName, size_t maxBytes) {
  LogicalLines lines(fileText);
  std::string line;
  bool inKey = false;
  while (lines.next(line)) {
    const std::string_view view = line;
    if (view.empty()) continue;
    if (view.front() == '[') {
      size_t pos = 1;
      const auto name = readEscapedName(view, pos, ']');
      inKey = name && platform::equalsIgnoringAsciiCase(*name, keyPath);
      continue;
    }
    if (!inKey || view.front() != '"') continue;  // comments, metadata, the default value

    size_t pos = 1;
    const auto name = readEscapedName(view, pos, '"');
    if (!name || !platform::equalsIgnoringAsciiCase(*name, valueName)) continue;
    if (pos >= view.size() || view[pos] != '=') return std::nullopt;
    const std::string_view data = view.substr(pos + 1);
    // Wine writes binary data as "hex:"; "hex(3):" names the same type by
    // number. Strings, dwords and other hex(N) types are not binary.
    for (const std::string_view prefix : {std::string_view("hex:"), std::string_view("hex(3):")}) {
      if (data.substr(0, prefix.size()) == prefix) {
        return parseHexList(data.substr(prefix.size()), maxBytes);
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> loadWineRegistryFile(const std::filesystem::path& path, uintmax_t maxFileBytes) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > maxFileBytes) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The file may have shrunk since it was measured: keep what was read.
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

}  // namespace net
