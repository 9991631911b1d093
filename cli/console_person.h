#pragma once
// The person at a terminal: message boxes become lines on stderr (or JSON
// objects), questions are asked at the terminal or answered by --yes/--no,
// the privacy policy is read and accepted at the terminal
// (console_agreement.cpp), and the registration form is filled from a file or
// at the terminal.

#include <cstdio>
#include <functional>
#include <memory>

#include "cli/console_output.h"
#include "platform/person.h"

namespace cli {

// How a question is answered.
enum class Answer {
  No,   // without a terminal and without --yes: the safe choice
  Yes,  // --yes
  Ask   // at the terminal, "[y/N]", only a yes is Yes
};

class ConsolePerson : public platform::Person {
 public:
  ConsolePerson(ConsoleOutput& output, Answer answer, std::FILE* in = stdin)
      : m_output(&output), m_answer(answer), m_in(in) {}
  // Messages as lines on `out`, questions answered Yes or No.
  ConsolePerson(std::FILE* out, bool answerYes)
      : m_own(std::make_unique<ConsoleOutput>(stdout, out, Output::Normal)),
        m_output(m_own.get()),
        m_answer(answerYes ? Answer::Yes : Answer::No),
        m_in(stdin) {}

  // The cause on a line of its own under the message, indented by two spaces.
  int show(const platform::Message& message) override;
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
  std::unique_ptr<ConsoleOutput> m_own;
  ConsoleOutput* m_output;
  Answer m_answer;
  std::FILE* m_in;
  RegistrationForm m_registrationForm;
};

}  // namespace cli
