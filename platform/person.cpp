/*
 * Maps each message kind to a fixed lowercase word; the return after the switch answers values
 * outside the enum with "plain".
 */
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

}  // namespace platform
