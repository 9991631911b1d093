/*
 * Answers each dialog with what the test set beforehand, and keeps the messages and run counts for
 * it to check afterwards.
 */
#include "tests/support/scripted_person.h"

namespace testing_support {

int ScriptedPerson::show(const platform::Message& message) {
  messages.push_back({message.kind, message.text});
  messages.back().stringId = message.stringId;
  messages.back().cause = message.cause.text();
  // Other kinds return before the queue is touched, so a notice shown between two questions uses
  // up no answer.
  if (message.kind != platform::MessageKind::Question) return platform::IDOK;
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
