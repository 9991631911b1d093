#pragma once
// The registration form after a login, and the one message that tells the
// person how it went. Both the update run and the change of user info end
// this way.

#include "net/http_request.h"
#include "platform/person.h"
#include "text/string_ids.h"

namespace update {

// What the person is told when the form was cancelled and when the server
// took the details. An update run stops for want of a registration; a
// change of details that was cancelled changed nothing.
struct RegistrationEnding {
  strings::StringId cancelled;
  platform::MessageKind cancelledKind;
  strings::StringId accepted;
};
inline constexpr RegistrationEnding kRunRegistrationEnding{strings::kRegistrationRequired, platform::MessageKind::Error,
                                                           strings::kCheckConfirmationEmail};

// Opens the form on `session`, whose cookies carry the login. Returns the
// failure it told the person of; kNoText when the server accepted the details.
strings::StringId runRegistrationForm(platform::Person& person, net::HttpRequest& session,
                                      const RegistrationEnding& ending = kRunRegistrationEnding);

}  // namespace update
