/*
 * Runs the registration with the card's credentials, passes its status text on to the console, and
 * gives the outcome both as the result line and as the exit status.
 */
#include "cli/change_user_info_command.h"

#include "account/change_user_info.h"

namespace cli {

ExitStatus runChangeUserInfoCommand(const update::Credentials& credentials, bool notify, platform::Person& person,
                                    ConsoleOutput& output, std::chrono::seconds stallTimeout) {
  // The callback holds `output` by reference, so `output` must outlive `services`.
  auto services = account::defaultChangeUserInfoServices(
      person, [&output](const std::u16string& status) { output.status(status); });
  services.stallTimeout = stallTimeout;
  const bool accepted = account::runChangeUserInfo({credentials.serialNumber, credentials.password, notify}, services);
  output.result(accepted ? "registered" : "failed", accepted ? kExitSuccess : kExitFailure);
  return accepted ? kExitSuccess : kExitFailure;
}

}  // namespace cli
