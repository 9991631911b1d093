#pragma once
// The registration form after a login, and the one message that tells the
// person how it went. Both the update run and the change of user info end
// this way.

#include "net/http_request.h"
#include "platform/person.h"
#include "text/string_ids.h"

namespace update {

// Opens the form on `session`, whose cookies carry the login. Returns the
// failure it told the person of; kNoText when the server accepted the details.
strings::StringId runRegistrationForm(platform::Person& person, net::HttpRequest& session);

}  // namespace update
