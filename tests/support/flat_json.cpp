/*
 * Parses one flat JSON object by recursive descent, in a single pass over the text. The object
 * loop reads a name, a colon and a value per member, and each step moves a shared position past
 * what it consumed. The first step that fails ends the whole parse with nothing, so no partial map
 * gets out.
 */
#include "tests/support/flat_json.h"

#include <cctype>
#include <regex>

namespace testing_support {
namespace {

// Views the text without copying it, so the text must outlive the reader. After a failure the
// position stays where it stopped, so one Reader serves one parse.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  std::optional<std::map<std::string, std::string>> object() {
    std::map<std::string, std::string> members;
    if (!take('{')) return std::nullopt;
    if (take('}')) return finished(members);
    do {
      std::string name;
      std::string value;
      // A repeated name is refused rather than overwritten. After a comma a name is required, so
      // {"a":1,} fails here.
      if (!string(name) || !take(':') || !this->value(value) || members.count(name)) return std::nullopt;
      members[name] = value;
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return finished(members);
  }

 private:
  std::optional<std::map<std::string, std::string>> finished(std::map<std::string, std::string>& members) {
    skipBlanks();
    // Anything but blanks after the closing brace fails the parse.
    if (m_at != m_text.size()) return std::nullopt;
    return members;
  }

  void skipBlanks() {
    while (m_at < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos) ++m_at;
  }

  // Skips blanks first, and consumes the character only on a match, so a caller can try ',' and
  // then '}'.
  bool take(char c) {
    skipBlanks();
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }

  bool value(std::string& out) {
    skipBlanks();
    if (m_at < m_text.size() && m_text[m_at] == '"') return string(out);
    for (const char* word : {"true", "false", "null"}) {
      if (m_text.substr(m_at).starts_with(word)) {
        out = word;
        m_at += out.size();
        return true;
      }
    }
    // Matches only a prefix: of 01 it takes the 0, and the leftover 1 then fails as neither ','
    // nor '}'.
    static const std::regex number(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    std::match_results<std::string_view::const_iterator> match;
    const std::string_view rest = m_text.substr(m_at);
    if (!std::regex_search(rest.begin(), rest.end(), match, number)) return false;
    out = match.str();
    m_at += out.size();
    return true;
  }

  bool hex4(unsigned& code) {
    if (m_at + 4 > m_text.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      code = code * 16 +
             static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return true;
  }

  // U+00E9, for example, becomes the two bytes C3 A9.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Blanks are skipped only before the opening quote; inside, each character counts.
  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;  // JSON has no raw control characters
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_at >= m_text.size()) return false;
      const char escaped = m_text[m_at++];
      const std::string_view simple = "\"\\/bfnrt";
      // Runs parallel to the string above: 'n' is at index 5 in one, the newline at 5 in the
      // other.
      const std::string_view meaning = "\"\\/\b\f\n\r\t";
      if (const size_t which = simple.find(escaped); which != std::string_view::npos) {
        out += meaning[which];
        continue;
      }
      if (escaped != 'u') return false;
      unsigned code = 0;
      if (!hex4(code)) return false;
      // A high surrogate needs a low one escaped right after it: D83D DE00 gives 0x10000 + 0xF400
      // + 0x200 = 0x1F600.
      if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned low = 0;
        if (!m_text.substr(m_at).starts_with("\\u")) return false;
        m_at += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      appendUtf8(out, code);
    }
    // The text ended before a closing quote.
    return false;
  }

  std::string_view m_text;
  size_t m_at = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> readFlatJsonObject(std::string_view text) {
  return Reader(text).object();
}

}  // namespace testing_support
