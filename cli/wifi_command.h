#pragma once
// meridax-cli --wifi: the device's WiFi settings on the card in the current
// directory, shown, changed or reset under the same rules as the program's
// WiFi settings dialog.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "platform/person.h"

namespace cli {

struct WiFiCommandIo {
  std::FILE* out;            // the settings
  std::FILE* err;            // usage errors
  platform::Person& person;  // Save's messages
  // Reads the password that was given as "-".
  std::function<std::string()> readPassword;
};

// `arguments` are those after "--wifi". Exit status: 0 when the file was
// written, or read for a plain --wifi; 1 when it was not; 2 for a usage
// error.
ExitStatus runWiFiCommand(const std::vector<std::string_view>& arguments, std::u16string_view serialNumber,
                          const WiFiCommandIo& io);

}  // namespace cli
