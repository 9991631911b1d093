#include "update/registration_step.h"

#include "text/tell.h"

namespace update {

strings::StringId runRegistrationForm(platform::Person& person, net::HttpRequest& session) {
  using platform::MessageKind;
  int32_t registrationResult = 0;
  if (person.runRegistrationDialog(&session, &registrationResult) != platform::IDOK) {
    strings::tell(person, MessageKind::Error, strings::kRegistrationRequired);
    return strings::kRegistrationRequired;
  }
  if (registrationResult != 0) {
    strings::tell(person, MessageKind::Warning, strings::kRegistrationNoConnection);
    return strings::kRegistrationNoConnection;
  }
  strings::tell(person, MessageKind::Information, strings::kCheckConfirmationEmail);
  return strings::kNoText;
}

}  // namespace update
