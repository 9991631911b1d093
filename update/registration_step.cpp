#include "update/registration_step.h"

#include "text/tell.h"

namespace update {

strings::StringId runRegistrationForm(platform::Person& person, net::HttpRequest& session,
                                      const RegistrationEnding& ending) {
  using platform::MessageKind;
  int32_t registrationResult = 0;
  if (person.runRegistrationDialog(&session, &registrationResult) != platform::IDOK) {
    strings::tell(person, ending.cancelledKind, ending.cancelled);
    return ending.cancelled;
  }
  if (registrationResult != 0) {
    // The form sent the details on the session: its transfer is the one that
    // failed, or brought a reply other than the server's acceptance.
    strings::tell(person, MessageKind::Warning, strings::kRegistrationNoConnection, session.transferCause());
    return strings::kRegistrationNoConnection;
  }
  strings::tell(person, MessageKind::Information, ending.accepted);
  return strings::kNoText;
}

}  // namespace update
