#include "cli/console_person.h"

#include "cli/console_agreement.h"

namespace cli {

int ConsolePerson::messageBox(platform::MessageKind kind, const std::u16string& text) {
  return tableMessage(kind, text, 0, platform::Cause());
}

int ConsolePerson::messageBox(platform::MessageKind kind, const std::u16string& text, const platform::Cause& cause) {
  return tableMessage(kind, text, 0, cause);
}

int ConsolePerson::tableMessage(platform::MessageKind kind, const std::u16string& text, int32_t stringId,
                                const platform::Cause& cause) {
  if (kind != platform::MessageKind::Question) {
    m_output->message(kind, text, stringId, cause);
    return platform::IDOK;
  }
  if (m_answer == Answer::Ask) {
    m_output->prompt(text, " [y/N] ");
    return answeredYes(m_in) ? platform::IDYES : platform::IDNO;
  }
  // Unattended, the question is still shown, so that the log says what was
  // answered.
  m_output->message(kind, text, stringId, cause);
  return m_answer == Answer::Yes ? platform::IDYES : platform::IDNO;
}

int ConsolePerson::runRegistrationDialog(net::HttpRequest* request, int32_t* result) {
  return m_registrationForm ? m_registrationForm(*this, request, result) : platform::IDCANCEL;
}

}  // namespace cli
