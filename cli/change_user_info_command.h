#pragma once
// meridax-cli --change-user-info: the program's Change user info button on a
// console, with the card's credentials.

#include <chrono>

#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "platform/person.h"
#include "update/pass_ini.h"

namespace cli {

// Exit status: 0 when the server accepted the registration, 1 otherwise.
ExitStatus runChangeUserInfoCommand(const update::Credentials& credentials, bool notify, platform::Person& person,
                                    ConsoleOutput& output, std::chrono::seconds stallTimeout);

}  // namespace cli
