#include "cli/change_user_info_command.h"

#include <cstdio>
#include <string>

#include "account/change_user_info.h"
#include "platform/utf.h"

namespace cli {

ExitStatus runChangeUserInfoCommand(const update::Credentials& credentials, bool notify, platform::Person& person,
                                    std::chrono::seconds stallTimeout) {
  auto services = account::defaultChangeUserInfoServices(person, [](const std::u16string& status) {
    std::string line = platform::utf16ToUtf8(status);
    std::erase(line, '\r');
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  });
  services.stallTimeout = stallTimeout;
  const bool accepted = account::runChangeUserInfo({credentials.serialNumber, credentials.password, notify}, services);
  return accepted ? kExitSuccess : kExitFailure;
}

}  // namespace cli
