#include "platform/person.h"

namespace platform {

const char* messageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Plain:
      return "plain";
    case MessageKind::Warning:
      return "warning";
    case MessageKind::Information:
      return "information";
    case MessageKind::Error:
      return "error";
    case MessageKind::Question:
      return "question";
  }
  return "plain";
}

int Person::messageBox(MessageKind kind, const std::u16string& text, const Cause&) { return messageBox(kind, text); }

int Person::tableMessage(MessageKind kind, const std::u16string& text, int32_t, const Cause& cause) {
  return cause.empty() ? messageBox(kind, text) : messageBox(kind, text, cause);
}

}  // namespace platform
