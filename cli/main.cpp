// meridax-cli: the update run without a window, for headless machines and
// unattended runs. Run it in the card root, like the program itself.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/change_user_info_command.h"
#include "cli/console_client_update.h"
#include "cli/console_person.h"
#include "cli/console_window.h"
#include "cli/manual_command.h"
#include "cli/registration_form.h"
#include "cli/terminal_prompt.h"
#include "cli/wifi_command.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "selfupdate/client_update.h"
#include "text/string_table.h"
#include "update/command_line.h"
#include "update/pass_ini.h"
#include "update/update_job.h"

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

struct Options {
  bool notify = true;
  bool answerYes = false;
  bool changeUserInfo = false;
  std::optional<account::RegistrationDetails> registration;
  bool acceptPolicy = false;
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
  update::CommandLineFlags flags;
  std::optional<std::filesystem::path> manualTarget;
};

// Whole seconds, 0 to one week.
bool parseSeconds(std::string_view text, std::chrono::seconds& seconds) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > 7L * 24 * 3600) return false;
  seconds = std::chrono::seconds(value);
  return true;
}

void askMissingCredentials(update::Credentials& credentials) {
  if (!isatty(STDIN_FILENO)) return;
  if (credentials.serialNumber.empty()) {
    credentials.serialNumber = platform::utf8ToUtf16(cli::prompt("Serial number: ", false));
  }
  if (credentials.password.empty()) {
    credentials.password = platform::utf8ToUtf16(cli::prompt("Password: ", true));
  }
}

// Null without a terminal: the form then cannot be filled in.
std::function<std::optional<std::string>(const std::string&)> registrationPrompt() {
  if (!isatty(STDIN_FILENO)) return nullptr;
  return [](const std::string& label) -> std::optional<std::string> {
    std::string line = cli::prompt(label.c_str(), false);
    if (!std::cin) return std::nullopt;
    return line;
  };
}

}  // namespace

int main(int argc, char** argv) {
  strings::selectLanguage(platform::userDefaultUiLanguage());

  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--wifi") {
      update::Credentials credentials;
      update::readPassIni(credentials);
      cli::ConsolePerson person(stderr, false);
      return cli::runWiFiCommand({argv + i + 1, argv + argc}, credentials.serialNumber,
                                 {stdout, stderr, person, [] { return cli::prompt("WiFi password: ", true); }});
    }
    if (argument == "--no-notify") {
      options.notify = false;
    } else if (argument == "--yes") {
      options.answerYes = true;
    } else if (argument == "--change-user-info") {
      options.changeUserInfo = true;
    } else if (argument == "--registration") {
      std::string error;
      if (i + 1 >= argc || !(options.registration = cli::readRegistrationFile(argv[i + 1], error))) {
        std::fprintf(stderr, "meridax-cli: --registration: %s\n", i + 1 >= argc ? "needs a FILE" : error.c_str());
        return 2;
      }
      ++i;
    } else if (argument == "--accept-policy") {
      options.acceptPolicy = true;
    } else if (argument == "--stall-timeout") {
      if (i + 1 >= argc || !parseSeconds(argv[i + 1], options.stallTimeout)) {
        std::fprintf(stderr, "meridax-cli: --stall-timeout needs a number of seconds from 0 to 604800\n");
        return 2;
      }
      ++i;
    } else if (argument == "--manual") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "meridax-cli: --manual needs a file or directory\n");
        return 2;
      }
      options.manualTarget = argv[++i];
    } else if (argument.starts_with("--")) {
      std::fprintf(stderr, "meridax-cli: unknown option %s (see --help)\n", argv[i]);
      return 2;
    } else {
      update::parseArgument(argument, options.flags);
    }
  }

  update::Credentials credentials;
  update::readPassIni(credentials);
  askMissingCredentials(credentials);

  cli::ConsolePerson person(stderr, options.answerYes);
  person.acceptPolicy = options.acceptPolicy;
  if (options.manualTarget) {
    return cli::runManualCommand(*options.manualTarget, credentials, {stdout, person, options.stallTimeout});
  }
  cli::ConsoleRegistration registration(options.registration, registrationPrompt(), stderr);
  person.setRegistrationForm([&registration](platform::Person& asked, net::HttpRequest* request, int32_t* result) {
    return registration.run(asked, request, result);
  });
  if (options.changeUserInfo) {
    return cli::runChangeUserInfoCommand(credentials, options.notify, person, options.stallTimeout);
  }
  cli::ConsoleWindow window(stdout);

  auto record = std::make_unique<update::JobRecord>();
  record->window = &window;
  record->serialNumber = credentials.serialNumber;
  record->password = credentials.password;
  // The program itself runs from the card root; so the card's client is where
  // this run's logs and program path belong.
  record->programPath =
      update::jobProgramPath(platform::utf8ToUtf16((std::filesystem::current_path() / "meridax.exe").string()));
  record->notifyFlag = options.notify ? 1 : 0;
  record->batchFlag = options.flags.bFlag;

  update::JobServices services = update::defaultJobServices(person, &selfupdate::runClientUpdate);
  bool newClientReady = false;
  services.clientUpdate = cli::consoleClientUpdate(stdout, newClientReady);
  services.stallTimeout = options.stallTimeout;
  const update::JobResult result = update::updateThreadProc(std::move(record), services);
  std::fflush(stdout);
  if (newClientReady) return 3;
  return result == update::JobResult::Completed || result == update::JobResult::Registered ? 0 : 1;
}
