// meridax-cli: the update run without a window, for headless machines and
// unattended runs. The card is the folder --card names, else the working
// directory (console_card.cpp). This file only dispatches: the command line
// is read in options.cpp.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/change_user_info_command.h"
#include "cli/console_card.h"
#include "cli/console_client_update.h"
#include "cli/console_dry_run.h"
#include "cli/console_output.h"
#include "cli/console_person.h"
#include "cli/console_window.h"
#include "cli/console_words.h"
#include "cli/exit_status.h"
#include "cli/interruption.h"
#include "cli/manual_command.h"
#include "cli/options.h"
#include "cli/registration_form.h"
#include "cli/terminal_prompt.h"
#include "cli/wifi_command.h"
#include "meridax_version.h"
#include "platform/atomic_file.h"
#include "platform/module_path.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "update/card_location.h"
#include "update/pass_ini.h"
#include "update/update_job.h"

namespace {

// Fills in what readPassIni left empty and nothing else. Without a terminal the empty fields stay
// empty, so an unattended run does not wait for input here.
void askMissingCredentials(update::Credentials& credentials) {
  if (!isatty(STDIN_FILENO)) return;
  if (credentials.serialNumber.empty()) {
    credentials.serialNumber = platform::utf8ToUtf16(cli::prompt(cli::word(cli::Word::SerialNumberPrompt), false));
  }
  if (credentials.password.empty()) {
    credentials.password = platform::utf8ToUtf16(cli::prompt(cli::word(cli::Word::PasswordPrompt), true));
  }
}

// Null without a terminal: the form then cannot be filled in.
std::function<std::optional<std::string>(const std::string&)> registrationPrompt() {
  if (!isatty(STDIN_FILENO)) return nullptr;
  return [](const std::string& label) -> std::optional<std::string> {
    std::string line = cli::prompt(label.c_str(), false);
    // An empty line is an answer of its own, so the end of input is told by the state of std::cin,
    // not by the text.
    if (!std::cin) return std::nullopt;
    return line;
  };
}

// Takes the serial number as readPassIni left it, empty or not, and does not ask for it. The
// person is built with answerYes false, so a question is answered No even if --yes stood before
// --wifi. The password prompt is passed as a callable, so it appears when the command calls for
// it.
cli::ExitStatus runWiFi(const cli::Options& options) {
  update::Credentials credentials;
  update::readPassIni(credentials);
  cli::ConsolePerson person(stderr, false);
  return cli::runWiFiCommand(
      options.wifiArguments, credentials.serialNumber,
      {stdout, stderr, person, [] { return cli::prompt(cli::word(cli::Word::WiFiPasswordPrompt), true); }});
}

// The switch has no default, so a compiler can warn when an outcome is added without a name; a
// value outside the enum ends at the last line.
const char* outcomeName(update::JobOutcome outcome) {
  switch (outcome) {
    case update::JobOutcome::Completed:
      return "completed";
    case update::JobOutcome::Registered:
      return "registered";
    case update::JobOutcome::NewClientWaiting:
      return "new-client-waiting";
    case update::JobOutcome::NotCompleted:
      return "not-completed";
    case update::JobOutcome::InternalError:
      return "internal-error";
  }
  return "not-completed";
}

// A registration counts as success like a finished update. Keep this in step with outcomeName, as
// output.result gets both.
cli::ExitStatus exitStatusOf(update::JobOutcome outcome) {
  switch (outcome) {
    case update::JobOutcome::Completed:
    case update::JobOutcome::Registered:
      return cli::kExitSuccess;
    case update::JobOutcome::NewClientWaiting:
      return cli::kExitNewClientWaiting;
    case update::JobOutcome::NotCompleted:
    case update::JobOutcome::InternalError:
      break;
  }
  return cli::kExitFailure;
}

// Runs the job by a direct call, so window, person and output are still alive whenever the job
// uses them. The outcome is then told twice: by name and number through output.result, and as the
// status that main returns.
cli::ExitStatus runUpdate(const cli::Options& options, const update::Card& card, const update::Credentials& credentials,
                          cli::ConsolePerson& person, cli::ConsoleOutput& output) {
  // Installed before the job starts. It replaces whatever handled SIGINT and SIGTERM until now,
  // which loses nothing, as the new handler removes the temporaries itself.
  cli::sayWhatAnInterruptionLeft(options.output);
  cli::ConsoleWindow window(output);

  auto record = std::make_unique<update::JobRecord>();
  record->window = &window;
  record->serialNumber = credentials.serialNumber;
  record->password = credentials.password;
  // The card's client is where this run's logs and program path belong.
  record->programPath = update::cardProgramPath(card, platform::utf16ToUtf8(platform::moduleFileName()));
  record->notifyFlag = options.notify ? 1 : 0;
  record->batchFlag = options.flags.bFlag;

  // Defaults first, then the command line's values over them; dryRun keeps its default unless
  // --dry-run was given.
  update::JobServices services = update::defaultJobServices(person, cli::consoleClientUpdate(output));
  services.stallTimeout = options.stallTimeout;
  services.connections = options.connections;
  services.keptDownloadAge = options.keptDownloadAge;
  if (options.dryRun) services.dryRun = cli::consoleDryRun(output);
  const update::JobResult result = update::updateThreadProc(std::move(record), services);
  const cli::ExitStatus status = exitStatusOf(result.outcome);
  output.result(outcomeName(result.outcome), status);
  return status;
}

// Asked at a terminal unless --yes or --no answers for the person; with
// neither and no terminal, No, the answer that changes nothing.
cli::Answer answerOf(const cli::Options& options) {
  // parseOptions refuses --yes together with --no, so the order of these two tests decides
  // nothing.
  if (options.answerYes) return cli::Answer::Yes;
  if (options.answerNo || !isatty(STDIN_FILENO)) return cli::Answer::No;
  return cli::Answer::Ask;
}

}  // namespace

int main(int argc, char** argv) {
  // The language comes first, as the refusals of parseOptions and the help text are already made
  // from word().
  strings::selectLanguage(platform::userDefaultUiLanguage());
  // Ctrl-C or a SIGTERM takes the file being written with it.
  platform::removeTemporariesOnTerminatingSignals();

  const auto parsed = cli::parseOptions({argv + 1, argv + argc});
  if (const auto* refused = std::get_if<cli::UsageError>(&parsed)) {
    // One line a script's log can hold; the whole help is one --help away.
    std::fprintf(stderr, "meridax-cli: %s\n", cli::fill(cli::word(cli::Word::SeeHelp), {refused->message}).c_str());
    return cli::kExitUsage;
  }
  const cli::Options& options = std::get<cli::Options>(parsed);
  switch (options.command) {
    case cli::Command::Help:
      std::fputs(cli::usageText().c_str(), stdout);
      return cli::kExitSuccess;
    case cli::Command::Version:
      std::fputs(MERIDAX_VERSION_LINE("meridax-cli"), stdout);
      return cli::kExitSuccess;
    case cli::Command::WiFi:
    case cli::Command::Manual:
    case cli::Command::ChangeUserInfo:
    case cli::Command::Update:
      break;
  }

  // Every command works on the card; nothing is read from it before then.
  cli::ConsoleOutput output(stdout, stderr, options.output);
  // readPassIni is given no path, so the card has to be entered before it is called. The names
  // given to --manual and --registration were already dealt with in parseOptions, from the
  // starting directory.
  const std::optional<update::Card> card = cli::enterConsoleCard(options.card, output, stderr);
  if (!card) return cli::kExitFailure;
  if (options.command == cli::Command::WiFi) return runWiFi(options);

  update::Credentials credentials;
  update::readPassIni(credentials);
  askMissingCredentials(credentials);

  cli::ConsolePerson person(output, answerOf(options));
  person.acceptPolicy = options.acceptPolicy;
  // Leaves before a registration form is set, so runRegistrationDialog would answer IDCANCEL in
  // this run.
  if (options.command == cli::Command::Manual) {
    return cli::runManualCommand(options.manualTarget, credentials, {output, person, options.stallTimeout});
  }
  cli::ConsoleRegistration registration(options.registration, registrationPrompt(), stderr);
  // The form keeps a reference to registration, a local of main, so it may be called no later than
  // during the two commands below.
  person.setRegistrationForm([&registration](platform::Person& asked, net::HttpRequest* request, int32_t* result) {
    return registration.run(asked, request, result);
  });
  if (options.command == cli::Command::ChangeUserInfo) {
    return cli::runChangeUserInfoCommand(credentials, options.notify, person, output, options.stallTimeout);
  }
  return runUpdate(options, *card, credentials, person, output);
}
