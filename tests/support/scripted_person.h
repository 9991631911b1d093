#pragma once
// A person who answers as the test decided and remembers everything shown.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/person.h"
#include "tests/support/shown_message.h"

namespace testing_support {

class ScriptedPerson : public platform::Person {
 public:
  int show(const platform::Message& message) override;
  int runAgreementDialog() override;
  int runRegistrationDialog(net::HttpRequest* request, int32_t* result) override;

  std::vector<ShownMessage> messages;
  std::deque<int> questionAnswers;  // taken in order; IDNO when empty
  int agreementResult = platform::IDCANCEL;
  int agreementRuns = 0;
  // Runs in place of the registration form; IDCANCEL when unset.
  std::function<int(net::HttpRequest*, int32_t*)> registration;
  int registrationRuns = 0;
};

}  // namespace testing_support
