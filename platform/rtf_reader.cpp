#include "platform/rtf_reader.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>

#include "platform/code_page.h"
#include "platform/hex.h"

namespace platform {
namespace {

// Deeper groups than this are read as unseen: no word processor nests so
// far, and a hostile document must not make the state stack grow with it.
constexpr size_t kMaxDepth = 200;
// Control words are short; a longer run of letters is still read to its end
// but compared by this much only.
constexpr size_t kMaxWordLength = 32;
// The fallback after a Unicode escape is a character or two; a larger count
// only asks to pass over more of the document.
constexpr int kMaxFallback = 64;

enum class Destination { Text, FontTable, Unseen };

struct GroupState {
  CharFormat format;
  Alignment alignment = Alignment::Left;
  Destination destination = Destination::Text;
  int fallbackCount = 1;  // \uc: how many characters follow a \u as its fallback
  int font = -1;          // -1: no font chosen, the document's code page holds
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Groups whose content a text view never shows. Groups marked with \* are
// passed over as well: none of them carries text this reader shows.
bool isUnseenDestination(std::string_view word) {
  static constexpr std::string_view kUnseen[] = {
      // Tables and document properties (the font table is read for its code pages).
      "colortbl",
      "stylesheet",
      "info",
      "listtable",
      "listoverridetable",
      "revtbl",
      "rsidtbl",
      "latentstyles",
      "themedata",
      "colorschememapping",
      "datastore",
      "generator",
      "xmlnstbl",
      "pgdsctbl",
      "mmathPr",
      "filetbl",
      "private",
      // Pictures and objects, whose data is no text.
      "pict",
      "nonshppict",
      "object",
      "shp",
      // Text that is not part of the page's body.
      "header",
      "headerl",
      "headerr",
      "headerf",
      "footer",
      "footerl",
      "footerr",
      "footerf",
      "footnote",
      "annotation",
      "fldinst",
      "xe",
      "tc",
      "txe",
  };
  return std::find(std::begin(kUnseen), std::end(kUnseen), word) != std::end(kUnseen);
}

// Control words that stand for one character.
char16_t characterWord(std::string_view word) {
  static const std::map<std::string_view, char16_t> kCharacters = {
      {"bullet", u'\u2022'},    {"emdash", u'\u2014'},    {"endash", u'\u2013'},    {"emspace", u'\u2003'},
      {"enspace", u'\u2002'},   {"qmspace", u'\u2005'},   {"lquote", u'\u2018'},    {"rquote", u'\u2019'},
      {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"tab", u'\t'},           {"cell", u'\t'},
      {"par", u'\n'},           {"row", u'\n'},           {"line", kLineSeparator},
  };
  const auto found = kCharacters.find(word);
  return found == kCharacters.end() ? 0 : found->second;
}

class Reader {
 public:
  explicit Reader(std::string_view document) : m_in(document) {}

  std::vector<StyledRun> read() {
    while (m_pos < m_in.size() && !m_finished) {
      const char c = m_in[m_pos++];
      if (c == '{') {
        openGroup();
      } else if (c == '}') {
        closeGroup();
      } else if (c == '\\') {
        control();
      } else if (c != '\r' && c != '\n') {
        if (!takeFallback()) textByte(static_cast<unsigned char>(c));
      }
    }
    flushBytes();
    return std::move(m_runs);
  }

 private:
  bool shown() const { return m_state.destination == Destination::Text; }

  void openGroup() {
    flushBytes();
    m_fallbackLeft = 0;
    if (m_stack.size() >= kMaxDepth || m_overflow > 0) {
      ++m_overflow;
      return;
    }
    m_stack.push_back(m_state);
  }

  void closeGroup() {
    flushBytes();
    m_fallbackLeft = 0;
    if (m_overflow > 0) {
      --m_overflow;
      return;
    }
    if (m_stack.empty()) return;  // a stray brace before the document began
    m_state = m_stack.back();
    m_stack.pop_back();
    // The brace that closes the outermost group ends the document.
    if (m_stack.empty()) m_finished = true;
  }

  // Whether this character is part of the fallback of the last \u and so
  // stays unread.
  bool takeFallback() {
    if (m_fallbackLeft == 0) return false;
    --m_fallbackLeft;
    return true;
  }

  void control() {
    if (m_pos >= m_in.size()) return;
    const char c = m_in[m_pos];
    if (!isLetter(c)) {
      ++m_pos;
      controlSymbol(c);
      return;
    }
    const size_t start = m_pos;
    while (m_pos < m_in.size() && isLetter(m_in[m_pos])) ++m_pos;
    const std::string_view word = m_in.substr(start, std::min(m_pos - start, kMaxWordLength));
    bool hasParameter = false;
    long long parameter = 0;
    bool negative = false;
    if (m_pos + 1 < m_in.size() && m_in[m_pos] == '-' && isDigit(m_in[m_pos + 1])) {
      negative = true;
      ++m_pos;
    }
    while (m_pos < m_in.size() && isDigit(m_in[m_pos])) {
      hasParameter = true;
      // Saturates: an absurd number is read whole but counts as the largest.
      parameter = std::min<long long>(parameter * 10 + (m_in[m_pos] - '0'), INT_MAX);
      ++m_pos;
    }
    if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;  // the delimiter belongs to the word
    controlWord(word, hasParameter, static_cast<int>(negative ? -parameter : parameter));
  }

  void controlSymbol(char c) {
    if (c == '\'') {
      int value = 0;
      for (int digits = 0; digits < 2; ++digits) {
        const int digit = m_pos < m_in.size() ? hexDigitValue(m_in[m_pos]) : -1;
        if (digit < 0) return;  // a broken escape stands for nothing
        value = value * 16 + digit;
        ++m_pos;
      }
      if (!takeFallback()) textByte(static_cast<unsigned char>(value));
      return;
    }
    if (takeFallback()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        textByte(static_cast<unsigned char>(c));
        break;
      case '~':
        character(u'\u00A0');
        break;
      case '_':
        character(u'\u2011');
        break;
      case '*':
        flushBytes();
        if (m_overflow == 0) m_state.destination = Destination::Unseen;
        break;
      case '\r':
      case '\n':
        character(u'\n');
        break;
      default:  // optional hyphens, formula marks and the unknown
        break;
    }
  }

  void controlWord(std::string_view word, bool hasParameter, int parameter) {
    if (word == "bin") {
      // Binary data follows raw; it must not be read as braces and text.
      flushBytes();
      const size_t length = hasParameter && parameter > 0 ? static_cast<size_t>(parameter) : 0;
      m_pos += std::min(length, m_in.size() - m_pos);
      return;
    }
    if (m_state.destination == Destination::FontTable) {
      fontTableWord(word, hasParameter, parameter);
      return;
    }
    if (m_state.destination == Destination::Unseen) return;
    if (word == "u") {
      if (takeFallback() || !hasParameter) return;
      // A signed 16-bit value: characters above U+7FFF come as negatives.
      const int unit = parameter < 0 ? parameter + 65536 : parameter;
      if (unit != 0) character(unit > 0 && unit <= 0xFFFF ? static_cast<char16_t>(unit) : u'\uFFFD');
      m_fallbackLeft = m_state.fallbackCount;
      return;
    }
    if (takeFallback()) return;
    flushBytes();
    if (const char16_t c = characterWord(word)) {
      character(c);
    } else if (m_overflow > 0) {
      // Too deep to keep a state of their own: the text shows, in the
      // formatting of the deepest group kept, and nothing there changes it.
    } else if (word == "fonttbl") {
      m_state.destination = Destination::FontTable;
    } else if (isUnseenDestination(word)) {
      m_state.destination = Destination::Unseen;
    } else {
      formatWord(word, hasParameter, parameter);
    }
  }

  void formatWord(std::string_view word, bool hasParameter, int parameter) {
    const bool on = !hasParameter || parameter != 0;
    CharFormat& format = m_state.format;
    if (word == "b") {
      format.bold = on;
    } else if (word == "i") {
      format.italic = on;
    } else if (word == "ul" || word == "uld" || word == "uldb" || word == "uldash" || word == "ulw" || word == "ulth" ||
               word == "ulwave") {
      format.underline = on;
    } else if (word == "ulnone") {
      format.underline = false;
    } else if (word == "fs") {
      // Word's sizes stop at 1638 points; anything else is damage.
      if (hasParameter && parameter > 0 && parameter <= 3276) format.halfPoints = parameter;
    } else if (word == "pard") {
      m_state.alignment = Alignment::Left;
    } else if (word == "ql" || word == "qc" || word == "qr" || word == "qj") {
      const char how = word[1];
      m_state.alignment = how == 'c'   ? Alignment::Center
                          : how == 'r' ? Alignment::Right
                          : how == 'j' ? Alignment::Justify
                                       : Alignment::Left;
    } else if (word == "plain") {
      format = CharFormat{};
      m_state.font = m_defaultFont;
    } else if (word == "uc") {
      m_state.fallbackCount = std::clamp(parameter, 0, kMaxFallback);
    } else if (word == "f") {
      m_state.font = parameter;
    } else if (word == "deff") {
      m_defaultFont = parameter;
      m_state.font = parameter;
    } else if (word == "ansicpg") {
      if (parameter > 0) m_codePage = parameter;
    }
  }

  void fontTableWord(std::string_view word, bool hasParameter, int parameter) {
    if (word == "f") {
      m_state.font = parameter;
    } else if (word == "fcharset" && hasParameter && m_state.font >= 0) {
      m_fontCodePages[m_state.font] = codePageOfCharset(parameter);
    }
  }

  int currentCodePage() const {
    const auto found = m_fontCodePages.find(m_state.font);
    if (found != m_fontCodePages.end() && found->second != 0) return found->second;
    return m_codePage;
  }

  // Bytes wait until the text they belong to ends, so that a double-byte
  // character written as two escapes decodes as one.
  void textByte(unsigned char byte) {
    if (!shown() || byte < 0x20) return;
    const int codePage = currentCodePage();
    if (!m_bytes.empty() &&
        (m_bytesFormat != m_state.format || m_bytesAlignment != m_state.alignment || m_bytesCodePage != codePage)) {
      flushBytes();
    }
    m_bytesFormat = m_state.format;
    m_bytesAlignment = m_state.alignment;
    m_bytesCodePage = codePage;
    m_bytes += static_cast<char>(byte);
  }

  void flushBytes() {
    if (m_bytes.empty()) return;
    append(m_decoder.decode(m_bytes, m_bytesCodePage), m_bytesFormat, m_bytesAlignment);
    m_bytes.clear();
  }

  void character(char16_t c) {
    if (!shown()) return;
    flushBytes();
    append(std::u16string(1, c), m_state.format, m_state.alignment);
  }

  void append(const std::u16string& text, const CharFormat& format, Alignment alignment) {
    if (text.empty()) return;
    if (!m_runs.empty() && m_runs.back().format == format && m_runs.back().alignment == alignment) {
      m_runs.back().text += text;
    } else {
      m_runs.push_back({text, format, alignment});
    }
  }

  std::string_view m_in;
  size_t m_pos = 0;
  bool m_finished = false;
  GroupState m_state;
  std::vector<GroupState> m_stack;
  size_t m_overflow = 0;  // groups opened beyond kMaxDepth, not yet closed
  int m_fallbackLeft = 0;
  int m_codePage = 1252;
  int m_defaultFont = -1;
  std::map<int, int> m_fontCodePages;
  CodePageDecoder m_decoder;
  std::string m_bytes;
  CharFormat m_bytesFormat;
  Alignment m_bytesAlignment = Alignment::Left;
  int m_bytesCodePage = 1252;
  std::vector<StyledRun> m_runs;
};

}  // namespace

std::vector<StyledRun> readRtf(std::string_view document) { return Reader(document).read(); }

std::u16string plainText(const std::vector<StyledRun>& runs) {
  std::u16string text;
  for (const StyledRun& run : runs) {
    for (char16_t c : run.text) text += c == kLineSeparator ? u'\n' : c;
  }
  return text;
}

}  // namespace platform
