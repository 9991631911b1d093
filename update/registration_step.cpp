#include "update/registration_step.h"

#include "text/string_table.h"

namespace update {

bool runRegistrationForm(platform::Person& person, net::HttpRequest& session) {
  using platform::MessageKind;
  int32_t registrationResult = 0;
  if (person.runRegistrationDialog(&session, &registrationResult) != platform::IDOK) {
    person.messageBox(MessageKind::Error, strings::lookup(strings::kRegistrationRequired));
    return false;
  }
  if (registrationResult != 0) {
    person.messageBox(MessageKind::Warning, strings::lookup(strings::kRegistrationNoConnection));
    return false;
  }
  person.messageBox(MessageKind::Information, strings::lookup(strings::kCheckConfirmationEmail));
  return true;
}

}  // namespace update
