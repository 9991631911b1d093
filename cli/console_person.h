#pragma once
// The person at a terminal: message boxes become lines on stderr, questions
// are answered by a fixed choice, the privacy policy is read and accepted at
// the terminal (console_agreement.cpp), and the registration form is filled
// from a file or at the terminal.

#include <cstdio>
#include <functional>

#include "platform/person.h"

namespace cli {

class ConsolePerson : public platform::Person {
 public:
  ConsolePerson(std::FILE* out, bool answerYes) : m_out(out), m_answerYes(answerYes) {}

  int messageBox(platform::MessageKind kind, const std::u16string& text) override;
  // The cause on a line of its own under the message, indented by two spaces.
  int messageBox(platform::MessageKind kind, const std::u16string& text, const platform::Cause& cause) override;
  // Accepted at once with acceptPolicy; asked at a terminal; refused
  // without one.
  int runAgreementDialog() override;
  // The form set with setRegistrationForm(); without one, refused.
  int runRegistrationDialog(net::HttpRequest* request, int32_t* result) override;

  using RegistrationForm = std::function<int(platform::Person&, net::HttpRequest*, int32_t*)>;
  void setRegistrationForm(RegistrationForm form) { m_registrationForm = std::move(form); }

  // --accept-policy: the person has accepted the policy beforehand.
  bool acceptPolicy = false;

 private:
  std::FILE* m_out;
  bool m_answerYes;
  RegistrationForm m_registrationForm;
};

// "KIND: TEXT" on one line; line breaks inside the text become spaces.
std::string messageLine(platform::MessageKind kind, const std::u16string& text);

}  // namespace cli
