#include "server/request_framing.h"

#include "platform/ascii.h"

namespace server {
namespace {

// Digits only, and few enough to fit: no sign, no list, no blanks.
bool parseLength(std::string_view text, size_t& length) {
  if (text.empty() || text.size() > 18) return false;
  length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

}  // namespace

std::string_view withoutBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

size_t RequestFraming::takeHead(std::string_view bytes) {
  size_t taken = 0;
  while (taken < bytes.size() && !m_headDone && !m_broken) {
    const char c = bytes[taken++];
    if (++m_headBytes > m_limits->headBytesMax) {
      m_broken = true;
    } else if (c != '\n') {
      m_line += c;
      if (m_lines == 0 && m_requestLine.size() < 1024) m_requestLine += c;
    } else {
      m_broken = !takeLine();
    }
  }
  return taken;
}

bool RequestFraming::takeLine() {
  if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
  if (m_line.empty()) {
    m_headDone = true;
    return true;
  }
  if (++m_lines > m_limits->headerLinesMax) return false;
  const bool ok = m_lines == 1 || takeHeader(m_line);
  m_line.clear();
  return ok;
}

bool RequestFraming::takeHeader(std::string_view line) {
  // A continuation line, a line without a name, or blanks before the colon:
  // readers differ on what name, if any, such a line gives.
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (name.find_first_of(" \t") != std::string_view::npos) return false;
  const std::string_view value = withoutBlanks(line.substr(colon + 1));
  if (platform::equalsIgnoringAsciiCase(name, "Content-Length")) {
    size_t length = 0;
    // The same length twice says nothing new; two lengths, or a length
    // beside chunks, make the body's end a guess.
    if (!parseLength(value, length) || m_chunked || (m_hasLength && length != m_length)) return false;
    m_hasLength = true;
    m_length = length;
  } else if (platform::equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
    // Only plain chunks: any other coding is one this server does not undo.
    if (m_hasLength || m_chunked || !platform::equalsIgnoringAsciiCase(value, "chunked")) return false;
    m_chunked = true;
  } else if (platform::equalsIgnoringAsciiCase(name, "Expect")) {
    m_expectsContinue = platform::equalsIgnoringAsciiCase(value, "100-continue");
  }
  return true;
}

}  // namespace server
