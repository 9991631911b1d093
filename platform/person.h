#pragma once
// How a flow talks to the person in front of the program: message boxes of
// five kinds and the account dialogs. The GUI shows real dialogs on its own
// thread while the calling worker waits; the console front end asks on the
// terminal; tests script the answers and record what was shown.

#include <cstdint>
#include <string>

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

class Person {
 public:
  virtual ~Person() = default;

  // IDOK for the four informing kinds; IDYES or IDNO for a question.
  virtual int messageBox(MessageKind kind, const std::u16string& text) = 0;
  // The same message with the cause of a failure beside it (never in place
  // of the text). A person with nowhere to show a cause sees the message.
  virtual int messageBox(MessageKind kind, const std::u16string& text, const Cause& cause);

  // A message with its string-table id (0 for a text of no table) and the
  // cause of a failure (often empty), for a front end that hands them on to
  // scripts; the others need only the message box.
  virtual int tableMessage(MessageKind kind, const std::u16string& text, int32_t stringId, const Cause& cause);

  // The privacy-policy agreement: IDOK when accepted, anything else refuses.
  virtual int runAgreementDialog() = 0;

  // The registration form. On IDOK the details were submitted through
  // `request` and `result` holds the outcome (0 accepted); on any other
  // result nothing was sent and `result` is untouched.
  virtual int runRegistrationDialog(net::HttpRequest* request, int32_t* result) = 0;
};

}  // namespace platform
