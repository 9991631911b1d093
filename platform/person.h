#pragma once
// How a flow talks to the person in front of the program: message boxes of
// five kinds and the account dialogs. The GUI shows real dialogs on its own
// thread while the calling worker waits; the console front end asks on the
// terminal; tests script the answers and record what was shown.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/cause.h"

namespace net {
class HttpRequest;
}

namespace platform {

enum class MessageKind { Plain, Warning, Information, Error, Question };

// "plain", "warning", "information", "error" or "question".
const char* messageKindName(MessageKind kind);

// Dialog and message-box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A message box as a flow asks for it. The id goes with a text of the string
// tables, so that a front end can act on which message it was (scripts read
// it, the window puts the focus by it); a text of no table has none, which is
// not the same as any id. The cause of a failure goes beside the text, never
// in place of it; a person with nowhere to show it shows the text alone.
struct Message {
  Message(MessageKind kind, std::u16string text, Cause cause = {})
      : kind(kind), text(std::move(text)), cause(std::move(cause)) {}
  Message(MessageKind kind, std::u16string text, int32_t stringId, Cause cause = {})
      : kind(kind), text(std::move(text)), stringId(stringId), cause(std::move(cause)) {}

  MessageKind kind;
  std::u16string text;
  std::optional<int32_t> stringId;
  Cause cause;  // often empty
};

class Person {
 public:
  virtual ~Person() = default;

  // Every message to the person comes here. IDOK for the four informing
  // kinds; IDYES or IDNO for a question.
  virtual int show(const Message& message) = 0;

  // The privacy-policy agreement: IDOK when accepted, anything else refuses.
  virtual int runAgreementDialog() = 0;

  // The registration form. On IDOK the details were submitted through
  // `request` and `result` holds the outcome (0 accepted); on any other
  // result nothing was sent and `result` is untouched.
  virtual int runRegistrationDialog(net::HttpRequest* request, int32_t* result) = 0;
};

}  // namespace platform
