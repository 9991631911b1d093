#pragma once
// The person at a terminal: message boxes become lines on stderr, questions
// are answered by a fixed choice, and the account dialogs cannot be shown.

#include <cstdio>

#include "platform/person.h"

namespace cli {

class ConsolePerson : public platform::Person {
 public:
  ConsolePerson(std::FILE* out, bool answerYes) : m_out(out), m_answerYes(answerYes) {}

  int messageBox(platform::MessageKind kind, const std::u16string& text) override;
  // PENDING(account): not available on a console yet; the job takes them as
  // refused.
  int runAgreementDialog() override { return -1; }
  int runRegistrationDialog(net::HttpRequest*, int32_t*) override { return -1; }

 private:
  std::FILE* m_out;
  bool m_answerYes;
};

// "KIND: TEXT" on one line; line breaks inside the text become spaces.
std::string messageLine(platform::MessageKind kind, const std::u16string& text);

}  // namespace cli
