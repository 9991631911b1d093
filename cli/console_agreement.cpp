/*
 * Shows the policy on a terminal in pages and turns the typed answer into IDOK or IDCANCEL.
 * ConsolePerson::runAgreementDialog finds the terminal through attachedTerminal and hands it with
 * the policy text to askAgreement, which has the text wrapped by terminalLines before it prints.
 * Wrapping works on code points, so a surrogate pair is never split between two lines, and each
 * finished line becomes UTF-8. displayWidth counts with the same isWide as the wrapping.
 */
#include "cli/console_agreement.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "account/policy_document.h"
#include "cli/console_person.h"
#include "cli/console_words.h"
#include "platform/ui_language.h"
#include "platform/utf.h"

namespace cli {
namespace {

constexpr int kTabStop = 4;

bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
// without its partner is kept as it stands.
std::u32string codePoints(std::u16string_view text) {
  std::u32string points;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    points += c;
  }
  return points;
}

std::string utf8(const std::u32string& points) {
  std::u16string units;
  for (char32_t c : points) {
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return platform::utf16ToUtf8(units);
}

// Appends at least one line, so an empty paragraph stays visible as a blank line. With 10 columns,
// "hello world" fills up at "hello worl"; the "d" would make 11, so the line is cut at the space,
// "hello" is stored and "worl" starts the next line, where the "d" joins it.
void wrapParagraph(const std::u32string& paragraph, int columns, std::vector<std::string>& lines) {
  std::u32string line;
  int width = 0;
  size_t lastSpace = std::u32string::npos;  // in `line`
  for (char32_t c : paragraph) {
    if (c == U'\t') {
      // From column 5 a tab adds 3 spaces and reaches 8; from column 8 it adds a full 4.
      const int spaces = kTabStop - width % kTabStop;
      line.append(spaces, U' ');
      width += spaces;
      lastSpace = line.size() - 1;
      continue;
    }
    const int charWidth = isWide(c) ? 2 : 1;
    if (width + charWidth > columns && !line.empty()) {
      // Latin text breaks at its last space; text without spaces, such as
      // Japanese, breaks anywhere.
      std::u32string rest;
      if (c != U' ' && lastSpace != std::u32string::npos && lastSpace + 1 < line.size()) {
        rest = line.substr(lastSpace + 1);
        line.resize(lastSpace);
      }
      while (!line.empty() && line.back() == U' ') line.pop_back();
      lines.push_back(utf8(line));
      line = rest;
      width = 0;
      // The carried-over word holds no space, as it began after the last one, so its width is
      // counted anew and lastSpace starts empty.
      for (char32_t r : line) width += isWide(r) ? 2 : 1;
      lastSpace = std::u32string::npos;
      // A space that overflows is itself the break, so it does not indent the next line.
      if (c == U' ') continue;
    }
    if (c == U' ') lastSpace = line.size();
    line += c;
    width += charWidth;
  }
  lines.push_back(utf8(line));
}

// A line of input without its line end; false at the end of the input.
bool readLine(std::FILE* in, std::string& line) {
  line.clear();
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  // A last line without a line end still counts as a line; only an end of input with nothing read
  // gives false.
  return c != EOF || !line.empty();
}

std::string lowered(std::string text) {
  // The bytes pass as unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::vector<std::string> terminalLines(const std::u16string& text, int columns) {
  std::vector<std::string> lines;
  // At least 10 columns, so that a zero or tiny width still leaves room for a double-width
  // character.
  const int width = std::max(columns, 10);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    wrapParagraph(codePoints(std::u16string_view(text).substr(start, end - start)), width, lines);
    // Steps over the line feed; a text that ends with one gets no extra blank line.
    start = end + 1;
  }
  return lines;
}

int askAgreement(const std::u16string& policy, const Terminal& terminal) {
  const std::vector<std::string> lines = terminalLines(policy, terminal.columns);
  // One row is left for the prompt: 24 rows show 23 lines at a time. The minimum of 1 keeps the
  // loop moving forward.
  const size_t page = static_cast<size_t>(std::max(terminal.rows - 1, 1));
  std::string answer;
  for (size_t shown = 0; shown < lines.size();) {
    const size_t end = std::min(shown + page, lines.size());
    for (; shown < end; ++shown) std::fprintf(terminal.out, "%s\n", lines[shown].c_str());
    if (shown == lines.size()) break;
    std::fputs(word(Word::MorePrompt), terminal.out);
    std::fflush(terminal.out);
    if (!readLine(terminal.in, answer)) return platform::IDCANCEL;
    // A "q" skips the rest of the policy, not the question: the person is still asked to accept.
    if (lowered(answer) == "q") break;
  }
  std::fputs(word(Word::AcceptPrompt), terminal.out);
  std::fflush(terminal.out);
  return answeredYes(terminal.in) ? platform::IDOK : platform::IDCANCEL;
}

bool answeredYes(std::FILE* in) {
  std::string answer;
  if (!readLine(in, answer)) return false;
  answer = lowered(answer);
  return answer == "y" || answer == "yes";
}

int displayWidth(std::u16string_view text) {
  int width = 0;
  for (char32_t c : codePoints(text)) width += isWide(c) ? 2 : 1;
  return width;
}

// Standard output is not looked at, so it may be redirected while the questions go to stderr. If
// the size can't be read or is zero, the rows and columns the caller set stay.
bool attachedTerminal(Terminal& terminal) {
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
  terminal.in = stdin;
  terminal.out = stderr;
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    terminal.rows = size.ws_row;
    terminal.columns = size.ws_col;
  }
  return true;
}

int ConsolePerson::runAgreementDialog() {
  if (acceptPolicy) return platform::IDOK;
  Terminal terminal{};
  // With nobody at a terminal to ask, the policy counts as refused unless acceptPolicy was set
  // beforehand.
  if (!attachedTerminal(terminal)) return platform::IDCANCEL;
  // The language is asked afresh each time, as the dialog does.
  return askAgreement(account::policyText(platform::userDefaultUiLanguage()), terminal);
}

}  // namespace cli
