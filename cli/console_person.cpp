#include "cli/console_person.h"

#include <string>

#include "platform/utf.h"

namespace cli {
namespace {

const char* kindName(platform::MessageKind kind) {
  switch (kind) {
    case platform::MessageKind::Plain: return "plain";
    case platform::MessageKind::Warning: return "warning";
    case platform::MessageKind::Information: return "information";
    case platform::MessageKind::Error: return "error";
    case platform::MessageKind::Question: return "question";
  }
  return "plain";
}

}  // namespace

std::string messageLine(platform::MessageKind kind, const std::u16string& text) {
  std::string line = std::string(kindName(kind)) + ": ";
  for (char c : platform::utf16ToUtf8(text)) {
    if (c == '\n' && !line.empty() && line.back() == ' ') continue;  // "\r\n" -> one space
    line += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return line;
}

int ConsolePerson::messageBox(platform::MessageKind kind, const std::u16string& text) {
  std::fprintf(m_out, "%s\n", messageLine(kind, text).c_str());
  std::fflush(m_out);
  if (kind != platform::MessageKind::Question) return platform::IDOK;
  return m_answerYes ? platform::IDYES : platform::IDNO;
}

}  // namespace cli
