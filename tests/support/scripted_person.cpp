#include "tests/support/scripted_person.h"

namespace testing_support {

int ScriptedPerson::messageBox(platform::MessageKind kind, const std::u16string& text) {
  return messageBox(kind, text, platform::Cause());
}

int ScriptedPerson::messageBox(platform::MessageKind kind, const std::u16string& text, const platform::Cause& cause) {
  messages.push_back({kind, text});
  messages.back().cause = cause.text();
  if (kind != platform::MessageKind::Question) return platform::IDOK;
  if (questionAnswers.empty()) return platform::IDNO;
  const int answer = questionAnswers.front();
  questionAnswers.pop_front();
  return answer;
}

int ScriptedPerson::runAgreementDialog() {
  ++agreementRuns;
  return agreementResult;
}

int ScriptedPerson::runRegistrationDialog(net::HttpRequest* request, int32_t* result) {
  ++registrationRuns;
  return registration ? registration(request, result) : platform::IDCANCEL;
}

}  // namespace testing_support
