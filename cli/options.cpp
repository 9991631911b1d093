#include "cli/options.h"

#include <charconv>

#include "cli/registration_form.h"

namespace cli {
namespace {

constexpr const char* kUsage = R"(Usage: meridax-cli [options] [b] [e]

Brings the MERIDAX SD card in the current directory up to date from the
update server, once, as the Start update button of the program does.

Run it in the card root. The serial number and password come from pass.ini
there; when it has none and a terminal is attached, they are asked for.
The password is never taken from the command line.

Arguments (with or without a leading "/" or "-"):
  b            batch run: no success message, as the program's "b"
  e            accepted for compatibility with the program's "e"

Options:
  --no-notify  do not ask the server for update news
  --yes        answer Yes to every question (default: No)
  --accept-policy
               accept the privacy policy without reading it; otherwise it is
               shown at the terminal and asked for, and refused without one
  --stall-timeout SECONDS
               fail a transfer that receives nothing for this long
               (default 120; 0: wait for ever)
  --help       show this text

Registration, when the server asks for it or with --change-user-info:
  --change-user-info
               in place of the update run: log in, and send the owner's
               registration details again (the program's Change user info)
  --registration FILE
               the details as UTF-8 lines NAME=VALUE, NAME one of name,
               company, distributor, zip, address1, address2, phone, fax,
               email; every one but zip must be filled. Without it, and with
               a terminal, each is asked for.
  A registration the server accepted ends with exit status 0; the update
  run then waits for the link in the confirmation e-mail.

The device's WiFi settings (wifi/wifisettings.dat on the card), in place of
the update run; the serial number of pass.ini names the default network:
  --wifi [--show-password]
               show them; passwords only as set or not set unless asked
  --wifi KEY=VALUE... [--show-password]
               change them and save, under the rules of the program's WiFi
               settings dialog; ssid, security and password belong to the
               mode in force after mode:
                 mode=standalone|client
                 ssid=NAME
                 security=open|wpa|wpa2
                 password=TEXT, or password=- to type it at the terminal
                 ip=dhcp|A.B.C.D      (client mode)
  --wifi reset write the default settings
  Exit status: 0 when the file was read or written, 1 when not, 2 for a
  usage error.

The device's user manual, in place of the update run:
  --manual FILE|DIR
               download the PDF and save it as FILE, or under the name the
               server proposes inside DIR; an existing file is replaced only
               with --yes. No viewer is opened. Exit status: 0 when the
               manual was saved, 1 when not, 2 for a usage error.

The status text goes to stdout; each message goes to stderr as one line
"KIND: TEXT" (KIND: plain, warning, information, error, question).

When the server asks for a newer client, it is downloaded as new_meridax.exe
and its signature checked exactly as the program does; stdout tells the
outcome of the check. A client that fails the check is deleted. One that
passes stays on the card, but the console never starts it: run
"./new_meridax.exe /e" in the card root (with a display) to finish.

Exit status: 0 when the card is up to date after the run (or the server
accepted a registration), 3 when a verified
new client waits in new_meridax.exe, 1 otherwise, 2 for a usage error.

Environment:
  MERIDAX_SERVER_URL  update server base URL (default )" MERIDAX_DEFAULT_SERVER_URL R"()
)";

// Whole seconds, 0 to one week.
bool parseSeconds(std::string_view text, std::chrono::seconds& seconds) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > 7L * 24 * 3600) return false;
  seconds = std::chrono::seconds(value);
  return true;
}

}  // namespace

const char* usageText() { return kUsage; }

std::variant<Options, UsageError> parseOptions(const std::vector<std::string_view>& arguments) {
  Options options;
  std::optional<std::filesystem::path> manualTarget;
  bool changeUserInfo = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--help" || argument == "-h") {
      options.command = Command::Help;
      return options;
    }
    if (argument == "--wifi") {
      options.command = Command::WiFi;
      options.wifiArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      return options;
    }
    if (argument == "--no-notify") {
      options.notify = false;
    } else if (argument == "--yes") {
      options.answerYes = true;
    } else if (argument == "--change-user-info") {
      changeUserInfo = true;
    } else if (argument == "--registration") {
      if (!hasValue) return UsageError{"--registration: needs a FILE"};
      std::string error;
      options.registration = readRegistrationFile(std::string(arguments[++i]), error);
      if (!options.registration) return UsageError{"--registration: " + error};
    } else if (argument == "--accept-policy") {
      options.acceptPolicy = true;
    } else if (argument == "--stall-timeout") {
      if (!hasValue || !parseSeconds(arguments[i + 1], options.stallTimeout)) {
        return UsageError{"--stall-timeout needs a number of seconds from 0 to 604800"};
      }
      ++i;
    } else if (argument == "--manual") {
      if (!hasValue || arguments[i + 1].empty()) return UsageError{"--manual needs a file or directory"};
      manualTarget = std::filesystem::path(arguments[++i]);
    } else if (argument.starts_with("--")) {
      return UsageError{"unknown option " + std::string(argument) + " (see --help)"};
    } else {
      update::parseArgument(argument, options.flags);
    }
  }
  if (manualTarget) {
    options.command = Command::Manual;
    options.manualTarget = *manualTarget;
  } else if (changeUserInfo) {
    options.command = Command::ChangeUserInfo;
  }
  return options;
}

}  // namespace cli
