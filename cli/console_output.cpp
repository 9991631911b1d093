#include "cli/console_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "cli/console_agreement.h"
#include "cli/console_words.h"
#include "cli/transfer_figures.h"
#include "platform/control_escapes.h"
#include "platform/hex.h"
#include "platform/utf.h"
#include "text/string_table.h"

namespace cli {
namespace {

// The bytes of the UTF-8 sequence that `lead` begins; 0 for a byte that
// begins none.
size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The status text ends its lines with CR LF; a terminal wants LF.
std::string withoutCarriageReturns(std::u16string_view text) {
  std::string out;
  const std::string bytes = platform::utf16ToUtf8(text);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

// The card name ("fw/a.bin") of the file a status line is about: the name
// after "Downloading file: ", without the size and verdict the run adds to
// the line once the file arrived; nothing for any other line.
std::optional<std::string> fileOfStatusLine(std::string_view line) {
  const std::string prefix = platform::utf16ToUtf8(strings::lookup(strings::kDownloadingFile));
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view name = line.substr(prefix.size());
  const std::string ok = platform::utf16ToUtf8(strings::lookup(strings::kDownloadOk));
  const std::string_view okWithoutLineEnd = std::string_view(ok).substr(0, ok.find('\r'));
  if (name.ends_with(okWithoutLineEnd)) name.remove_suffix(okWithoutLineEnd.size());
  // " - %d bytes:", the number whatever it is.
  const std::string size = platform::utf16ToUtf8(strings::lookup(strings::kDownloadSize));
  const size_t number = size.find("%d");
  const std::string_view before = std::string_view(size).substr(0, number);
  const std::string_view after = std::string_view(size).substr(number + 2);
  if (number != std::string::npos && name.ends_with(after)) {
    const std::string_view rest = name.substr(0, name.size() - after.size());
    const size_t digits = rest.find_last_not_of("0123456789");
    if (digits != std::string_view::npos && digits + 1 < rest.size() && rest.substr(0, digits + 1).ends_with(before)) {
      name = rest.substr(0, digits + 1 - before.size());
    }
  }
  std::string file(name);
  std::replace(file.begin(), file.end(), '\\', '/');
  return file;
}

// The size the run adds to a file's status line (" - 400000 bytes:") in the
// units of the live line (" - 390.6 KiB:"); the window and --json keep the
// bytes.
std::string withLiveLineSizes(std::string text) {
  const std::string pattern = platform::utf16ToUtf8(strings::lookup(strings::kDownloadSize));
  const size_t number = pattern.find("%d");
  if (number == std::string::npos) return text;
  const std::string before = pattern.substr(0, number);
  const std::string after = pattern.substr(number + 2);
  // The punctuation that ends the figure stays; the unit word goes.
  const std::string end = after.substr(after.find_last_not_of(":") + 1);
  for (size_t at = 0; (at = text.find(before, at)) != std::string::npos;) {
    const size_t digits = at + before.size();
    uint64_t bytes = 0;
    // A number too large for any file is a name's, and stays as it is.
    const auto [digitsEnd, error] = std::from_chars(text.data() + digits, text.data() + text.size(), bytes);
    const auto figureEnd = static_cast<size_t>(digitsEnd - text.data());
    if (error != std::errc{} || text.compare(figureEnd, after.size(), after) != 0) {
      at = digits;
      continue;
    }
    const std::string figure = before + byteFigure(bytes) + end;
    text.replace(at, figureEnd + after.size() - at, figure);
    at += figure.size();
  }
  return text;
}

// `,"file":NAME` for a JSON object about the file of `line`, else nothing.
std::string fileMember(std::string_view line) {
  const std::optional<std::string> file = fileOfStatusLine(line);
  return file ? ",\"file\":" + jsonString(*file) : std::string();
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const size_t length = utf8SequenceLength(byte);
      if (length > 0 && i + length <= text.size() && platform::isWellFormedUtf8(text.substr(i, length))) {
        out.append(text.substr(i, length));
        i += length - 1;
      } else {
        // JSON holds characters, not bytes: a byte of no character is
        // written as the text \xNN, as the terminal shows it.
        out += "\\\\x" + platform::hexEncode(&byte, 1);
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      out += "\\u00" + platform::hexEncode(&byte, 1);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string messageLine(platform::MessageKind kind, const std::u16string& text) {
  std::string flat;
  for (char c : platform::utf16ToUtf8(text)) {
    if (c == '\n' && !flat.empty() && flat.back() == ' ') continue;  // "\r\n" -> one space
    flat += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return std::string(messageLabel(kind)) + ": " + platform::escapeControlsInBytes(flat);
}

ConsoleOutput::ConsoleOutput(std::FILE* out, std::FILE* err, Output mode)
    : m_out(out), m_err(err), m_mode(mode), m_terminal(isatty(fileno(out)) != 0), m_columns(80) {
  winsize size{};
  if (m_terminal && ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) m_columns = size.ws_col;
}

void ConsoleOutput::status(std::u16string_view gained) {
  if (gained.empty() || m_mode == Output::Quiet) return;
  const std::string text = withoutCarriageReturns(gained);
  if (m_mode == Output::Json) {
    m_statusLine += text;
    for (size_t end; (end = m_statusLine.find('\n')) != std::string::npos; m_statusLine.erase(0, end + 1)) {
      const std::string line = m_statusLine.substr(0, end);
      jsonLine("\"type\":\"status\",\"text\":" + jsonString(line) + fileMember(line));
    }
    return;
  }
  clearLive();
  if (m_counterOpen) {
    std::fputc('\n', m_out);
    m_counterOpen = false;
  }
  const std::string shown = platform::escapeControlsInBytes(withLiveLineSizes(text));
  std::fputs(shown.c_str(), m_out);
  const size_t lineEnd = shown.rfind('\n');
  m_statusLine = lineEnd == std::string::npos ? m_statusLine + shown : shown.substr(lineEnd + 1);
  flush();
}

void ConsoleOutput::progress(const update::ProgressReport& report) {
  const auto& shown = m_shownProgress;
  if (m_mode != Output::Json ||
      (report.current == shown.current && report.total == shown.total && report.fileBytes == shown.fileBytes &&
       report.fileSize == shown.fileSize && report.fetchedBytes == shown.fetchedBytes)) {
    return;
  }
  m_shownProgress = report;
  // What the network carried is said only of a file the card held some of.
  const bool held = report.fetchedBytes < report.fileBytes;
  jsonLine("\"type\":\"progress\",\"current\":" + std::to_string(report.current) +
           ",\"total\":" + std::to_string(report.total) + ",\"fileBytes\":" + std::to_string(report.fileBytes) +
           ",\"fileSize\":" + std::to_string(report.fileSize) +
           (held ? ",\"fetchedBytes\":" + std::to_string(report.fetchedBytes) : std::string()) +
           (report.fileSize > 0 ? fileMember(m_statusLine) : std::string()));
}

void ConsoleOutput::counter(const std::string& text) {
  if (m_mode != Output::Normal) return;
  clearLive();
  // The status before a download ends without a line end.
  if (!m_counterOpen && !m_statusLine.empty()) std::fputc('\n', m_out);
  m_statusLine.clear();
  if (m_terminal) {
    std::fprintf(m_out, "\r%s\x1b[K", text.c_str());
    m_counterOpen = true;
  } else {
    std::fprintf(m_out, "%s\n", text.c_str());
  }
  flush();
}

void ConsoleOutput::liveFigures(const std::string& figures) {
  if (m_mode != Output::Normal || !m_terminal || m_counterOpen) return;
  const std::string line = m_statusLine + "  " + figures;
  // "\r" returns to the start of the last row only: a line that would wrap
  // could not be rewritten in place, so it goes without figures.
  if (displayWidth(platform::utf8ToUtf16(line)) >= m_columns) {
    clearLive();
    return;
  }
  std::fprintf(m_out, "\r%s\x1b[K", line.c_str());
  m_liveShown = true;
  flush();
}

void ConsoleOutput::message(const platform::Message& message) {
  const auto& [kind, text, stringId, cause] = message;
  if (m_mode == Output::Quiet && kind == platform::MessageKind::Information) return;
  // Told while a file's status line is open, the message is about that file.
  const std::string file = fileMember(m_statusLine);
  endOpenLine();
  const std::string causeText = platform::utf16ToUtf8(cause.text());
  if (m_mode == Output::Json) {
    jsonLine("\"type\":\"message\",\"kind\":\"" + std::string(platform::messageKindName(kind)) + "\",\"id\":" +
             (stringId ? std::to_string(*stringId) : "null") + ",\"text\":" + jsonString(platform::utf16ToUtf8(text)) +
             (cause.empty() ? std::string() : ",\"cause\":" + jsonString(causeText)) + file);
    return;
  }
  std::fprintf(m_err, "%s\n", messageLine(kind, text).c_str());
  // A cause holds no control characters: it cannot break the line.
  if (!cause.empty()) std::fprintf(m_err, "  %s\n", causeText.c_str());
  std::fflush(m_err);
}

void ConsoleOutput::prompt(const std::u16string& text, std::string_view suffix) {
  endOpenLine();
  std::fprintf(m_err, "%s%.*s", messageLine(platform::MessageKind::Question, text).c_str(),
               static_cast<int>(suffix.size()), suffix.data());
  std::fflush(m_err);
}

void ConsoleOutput::report(const std::string& text, const std::string& json) {
  endOpenLine();
  if (m_mode == Output::Json) {
    jsonLine(json);
    return;
  }
  std::fputs(platform::escapeControlsInBytes(text).c_str(), m_out);
  flush();
}

void ConsoleOutput::result(std::string_view outcome, int exitStatus) {
  endOpenLine();
  if (m_mode != Output::Json) return;
  jsonLine("\"type\":\"result\",\"outcome\":" + jsonString(outcome) + ",\"exitStatus\":" + std::to_string(exitStatus));
}

void ConsoleOutput::endOpenLine() {
  if (m_mode == Output::Json) {
    if (!m_statusLine.empty()) {
      jsonLine("\"type\":\"status\",\"text\":" + jsonString(m_statusLine) + fileMember(m_statusLine));
    }
    m_statusLine.clear();
    return;
  }
  clearLive();
  if (m_counterOpen || !m_statusLine.empty()) std::fputc('\n', m_out);
  m_counterOpen = false;
  m_statusLine.clear();
  flush();
}

void ConsoleOutput::clearLive() {
  if (!m_liveShown) return;
  std::fprintf(m_out, "\r%s\x1b[K", m_statusLine.c_str());
  m_liveShown = false;
}

void ConsoleOutput::jsonLine(const std::string& members) {
  std::fprintf(m_out, "{%s}\n", members.c_str());
  flush();
}

void ConsoleOutput::flush() { std::fflush(m_out); }

}  // namespace cli
