#pragma once
// The person at a terminal: message boxes become lines on stderr, questions
// are answered by a fixed choice, and the privacy policy is read and accepted
// at the terminal (console_agreement.cpp).

#include <cstdio>

#include "platform/person.h"

namespace cli {

class ConsolePerson : public platform::Person {
 public:
  ConsolePerson(std::FILE* out, bool answerYes) : m_out(out), m_answerYes(answerYes) {}

  int messageBox(platform::MessageKind kind, const std::u16string& text) override;
  // Accepted at once with acceptPolicy; asked at a terminal; refused
  // without one.
  int runAgreementDialog() override;
  // PENDING(account): not available on a console yet; the job takes it as
  // refused.
  int runRegistrationDialog(net::HttpRequest*, int32_t*) override { return -1; }

  // --accept-policy: the person has accepted the policy beforehand.
  bool acceptPolicy = false;

 private:
  std::FILE* m_out;
  bool m_answerYes;
};

// "KIND: TEXT" on one line; line breaks inside the text become spaces.
std::string messageLine(platform::MessageKind kind, const std::u16string& text);

}  // namespace cli
