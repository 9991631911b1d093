/*
 * Turns the argument list into Options, or into a UsageError with the message to print. Tables
 * hold the options; parseOptions looks an argument up in one after the other, and the set function
 * of the row found writes into OptionsRead. What no table takes goes to update::parseArgument.
 * Clashes such as --yes with --no are checked after the loop, so their order on the line does not
 * matter.
 */
#include "cli/options.h"

#include <algorithm>

#include "cli/registration_form.h"
#include "platform/whole_number.h"

namespace cli {

// The line as read so far: what --manual and --change-user-info ask for is
// settled once the whole line is read.
struct OptionsRead {
  Options options;
  std::optional<std::filesystem::path> manualTarget;
  bool changeUserInfo = false;
};

namespace {

// Ten years: far longer than any card waits for its next run.
constexpr long kMostKeptDownloadDays = 3650;

// --manual and --change-user-info are not here: a row of this table ends the reading at once, and
// they must let the options after them be read.
constexpr CommandOption kCommandOptions[] = {
    {"--help", Command::Help},
    {"-h", Command::Help},
    {"--version", Command::Version},
    {"--wifi", Command::WiFi},
};

// --quiet and --json set the same field, so the later one on the line wins.
constexpr FlagOption kFlagOptions[] = {
    {"--no-notify", [](OptionsRead& r) { r.options.notify = false; }},
    {"--yes", [](OptionsRead& r) { r.options.answerYes = true; }},
    {"--no", [](OptionsRead& r) { r.options.answerNo = true; }},
    {"--dry-run", [](OptionsRead& r) { r.options.dryRun = true; }},
    {"--quiet", [](OptionsRead& r) { r.options.output = Output::Quiet; }},
    {"--json", [](OptionsRead& r) { r.options.output = Output::Json; }},
    {"--change-user-info", [](OptionsRead& r) { r.changeUserInfo = true; }},
    {"--accept-policy", [](OptionsRead& r) { r.options.acceptPolicy = true; }},
};

constexpr NumberOption kNumberOptions[] = {
    {"--stall-timeout", 0, kMostStallTimeout.count(), Word::StallTimeoutNeedsSeconds,
     [](OptionsRead& r, long n) { r.options.stallTimeout = std::chrono::seconds(n); }},
    {"--connections", 1, static_cast<long>(update::kMostConnections), Word::ConnectionsNeedsNumber,
     [](OptionsRead& r, long n) { r.options.connections = static_cast<size_t>(n); }},
    {"--keep-cut-downloads", 0, kMostKeptDownloadDays, Word::KeepCutDownloadsNeedsDays,
     [](OptionsRead& r, long n) { r.options.keptDownloadAge = std::chrono::days(n); }},
};

// The two booleans are mayBeEmpty and joined: only --card also takes its value after an equals
// sign, as in --card=DIR.
constexpr PathOption kPathOptions[] = {
    // An empty name still gets the reading's own word on why it cannot be read.
    {"--registration", PathKind::File, Word::RegistrationNeedsFile, true, false,
     [](OptionsRead& r, std::string_view file) -> std::optional<std::string> {
       // The file is read during parsing, so a bad one ends the run as a usage error before the
       // card is entered.
       std::string error;
       r.options.registration = readRegistrationFile(std::string(file), error);
       if (!r.options.registration) return "--registration: " + error;
       return std::nullopt;
     }},
    {"--manual", PathKind::FileOrFolder, Word::ManualNeedsTarget, false, false,
     [](OptionsRead& r, std::string_view target) -> std::optional<std::string> {
       r.manualTarget = std::filesystem::path(target);
       return std::nullopt;
     }},
    {"--card", PathKind::Folder, Word::CardNeedsFolder, false, true,
     [](OptionsRead& r, std::string_view card) -> std::optional<std::string> {
       r.options.card = std::filesystem::path(card);
       return std::nullopt;
     }},
};

// The row named `name`, or none.
template <typename Row>
const Row* find(std::span<const Row> rows, std::string_view name) {
  const auto row = std::ranges::find(rows, name, &Row::name);
  return row == rows.end() ? nullptr : &*row;
}

}  // namespace

std::span<const CommandOption> commandOptions() { return kCommandOptions; }
std::span<const FlagOption> flagOptions() { return kFlagOptions; }
std::span<const NumberOption> numberOptions() { return kNumberOptions; }
std::span<const PathOption> pathOptions() { return kPathOptions; }

std::string usageText() {
  // The order has to match the %s places of Word::Usage, since fill goes by position alone.
  return fill(word(Word::Usage),
              {std::to_string(net::HttpRequest::kDefaultStallTimeout.count()), std::to_string(update::kMostConnections),
               std::to_string(update::kDefaultConnections),
               std::to_string(std::chrono::duration_cast<std::chrono::days>(update::kDefaultKeptDownloadAge).count())});
}

std::variant<Options, UsageError> parseOptions(const std::vector<std::string_view>& arguments) {
  OptionsRead read;
  Options& options = read.options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (const auto* command = find(commandOptions(), argument)) {
      options.command = command->command;
      // After help or version the rest of the line is not read, so a mistake there goes
      // unreported; an argument refused earlier has already ended the reading.
      if (command->command != Command::WiFi) return options;
      // Whatever follows --wifi is handed on unread, so --dry-run has its meaning here only when
      // it stands before --wifi.
      options.wifiArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      // Showing the settings changes nothing; anything else would write
      // them however dry the run was meant to be.
      const bool changes = std::any_of(options.wifiArguments.begin(), options.wifiArguments.end(),
                                       [](std::string_view wifi) { return wifi != "--show-password"; });
      // With nothing after --wifi, any_of gives false, so --dry-run --wifi is allowed.
      if (options.dryRun && changes) return UsageError{word(Word::DryRunOnlyUpdate)};
      return options;
    }
    if (const auto* flag = find(flagOptions(), argument)) {
      flag->set(read);
      continue;
    }
    if (const auto* number = find(numberOptions(), argument)) {
      long value = 0;
      // hasValue is tested first, as arguments[i + 1] would lie past the end when the option
      // closes the line. --connections 0 is below the least, 1, and its refusal names the most.
      if (!hasValue || !platform::parseWholeNumber(arguments[i + 1], number->least, number->most, value)) {
        return UsageError{fill(word(number->refused), {std::to_string(number->most)})};
      }
      number->set(read, value);
      ++i;
      continue;
    }
    // The first equals sign splits: --card=a=b gives the name --card and the value a=b. Without
    // one, substr takes the whole argument. --manual=x finds its row, but that row is not joined,
    // so the argument goes on to parseArgument.
    const size_t equals = argument.find('=');
    const PathOption* path = find(pathOptions(), argument.substr(0, equals));
    if (path && (equals == std::string_view::npos || path->joined)) {
      const bool joined = equals != std::string_view::npos;
      if (!joined && !hasValue) return UsageError{word(path->missing)};
      // The ++i steps over a separate value, so the loop does not read it as an option: in
      // --manual --yes, the target is a file named --yes.
      const std::string_view value = joined ? argument.substr(equals + 1) : arguments[++i];
      if (value.empty() && !path->mayBeEmpty) return UsageError{word(path->missing)};
      if (auto refused = path->set(read, value)) return UsageError{std::move(*refused)};
      continue;
    }
    if (!update::parseArgument(argument, options.flags)) {
      // A dash alone counts as an unexpected argument, not as an unknown option.
      const bool option = argument.starts_with('-') && argument.size() > 1;
      return UsageError{fill(word(option ? Word::UnknownOption : Word::UnexpectedArgument), {argument})};
    }
  }
  if (options.answerYes && options.answerNo) return UsageError{word(Word::YesOrNo)};
  // A dry run is of the update run; the other commands would still act.
  if (options.dryRun && (read.manualTarget || read.changeUserInfo)) return UsageError{word(Word::DryRunOnlyUpdate)};
  // Tested first, so --manual decides the command when --change-user-info is given too.
  if (read.manualTarget) {
    options.command = Command::Manual;
    // Named from where the person stands, not from the card the run enters.
    std::error_code error;
    options.manualTarget = std::filesystem::absolute(*read.manualTarget, error);
    if (error) options.manualTarget = *read.manualTarget;
  } else if (read.changeUserInfo) {
    options.command = Command::ChangeUserInfo;
  }
  return options;
}

}  // namespace cli
