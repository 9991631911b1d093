#include "cli/console_person.h"

#include <string>

#include "cli/console_words.h"
#include "platform/utf.h"

namespace cli {

std::string messageLine(platform::MessageKind kind, const std::u16string& text) {
  std::string line = std::string(messageLabel(kind)) + ": ";
  for (char c : platform::utf16ToUtf8(text)) {
    if (c == '\n' && !line.empty() && line.back() == ' ') continue;  // "\r\n" -> one space
    line += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return line;
}

int ConsolePerson::messageBox(platform::MessageKind kind, const std::u16string& text) {
  return messageBox(kind, text, platform::Cause());
}

int ConsolePerson::messageBox(platform::MessageKind kind, const std::u16string& text, const platform::Cause& cause) {
  std::fprintf(m_out, "%s\n", messageLine(kind, text).c_str());
  // A cause holds no control characters: it cannot break the line.
  if (!cause.empty()) std::fprintf(m_out, "  %s\n", platform::utf16ToUtf8(cause.text()).c_str());
  std::fflush(m_out);
  if (kind != platform::MessageKind::Question) return platform::IDOK;
  return m_answerYes ? platform::IDYES : platform::IDNO;
}

int ConsolePerson::runRegistrationDialog(net::HttpRequest* request, int32_t* result) {
  return m_registrationForm ? m_registrationForm(*this, request, result) : platform::IDCANCEL;
}

}  // namespace cli
