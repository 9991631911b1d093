#include "cli/console_person.h"

#include "cli/console_agreement.h"

namespace cli {

int ConsolePerson::show(const platform::Message& message) {
  if (message.kind != platform::MessageKind::Question) {
    m_output->message(message);
    return platform::IDOK;
  }
  if (m_answer == Answer::Ask) {
    m_output->prompt(message.text, " [y/N] ");
    return answeredYes(m_in) ? platform::IDYES : platform::IDNO;
  }
  // Unattended, the question is still shown, so that the log says what was
  // answered.
  m_output->message(message);
  return m_answer == Answer::Yes ? platform::IDYES : platform::IDNO;
}

int ConsolePerson::runRegistrationDialog(net::HttpRequest* request, int32_t* result) {
  return m_registrationForm ? m_registrationForm(*this, request, result) : platform::IDCANCEL;
}

}  // namespace cli
