#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "cli/console_words.h"
#include "cli/registration_form.h"

namespace cli {
namespace {

// A whole decimal number from `least` to `most`, nothing around it.
bool parseNumber(std::string_view text, long least, long most, long& number) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < least || value > most) return false;
  number = value;
  return true;
}

// Whole seconds, 0 to one week.
bool parseSeconds(std::string_view text, std::chrono::seconds& seconds) {
  long value = 0;
  if (!parseNumber(text, 0, 7L * 24 * 3600, value)) return false;
  seconds = std::chrono::seconds(value);
  return true;
}

}  // namespace

const char* usageText() { return word(Word::Usage); }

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
    if (argument == "--version") {
      options.command = Command::Version;
      return options;
    }
    if (argument == "--wifi") {
      options.command = Command::WiFi;
      options.wifiArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      // Showing the settings changes nothing; anything else would write
      // them however dry the run was meant to be.
      const bool changes = std::any_of(options.wifiArguments.begin(), options.wifiArguments.end(),
                                       [](std::string_view wifi) { return wifi != "--show-password"; });
      if (options.dryRun && changes) return UsageError{word(Word::DryRunOnlyUpdate)};
      return options;
    }
    if (argument == "--no-notify") {
      options.notify = false;
    } else if (argument == "--yes") {
      options.answerYes = true;
    } else if (argument == "--no") {
      options.answerNo = true;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--quiet") {
      options.output = Output::Quiet;
    } else if (argument == "--json") {
      options.output = Output::Json;
    } else if (argument == "--change-user-info") {
      changeUserInfo = true;
    } else if (argument == "--registration") {
      if (!hasValue) return UsageError{word(Word::RegistrationNeedsFile)};
      std::string error;
      options.registration = readRegistrationFile(std::string(arguments[++i]), error);
      if (!options.registration) return UsageError{"--registration: " + error};
    } else if (argument == "--accept-policy") {
      options.acceptPolicy = true;
    } else if (argument == "--stall-timeout") {
      if (!hasValue || !parseSeconds(arguments[i + 1], options.stallTimeout)) {
        return UsageError{word(Word::StallTimeoutNeedsSeconds)};
      }
      ++i;
    } else if (argument == "--connections") {
      long connections = 0;
      if (!hasValue || !parseNumber(arguments[i + 1], 1, static_cast<long>(update::kMostConnections), connections)) {
        return UsageError{word(Word::ConnectionsNeedsNumber)};
      }
      options.connections = static_cast<size_t>(connections);
      ++i;
    } else if (argument == "--manual") {
      if (!hasValue || arguments[i + 1].empty()) return UsageError{word(Word::ManualNeedsTarget)};
      manualTarget = std::filesystem::path(arguments[++i]);
    } else if (argument == "--card") {
      if (!hasValue || arguments[i + 1].empty()) return UsageError{word(Word::CardNeedsFolder)};
      options.card = std::filesystem::path(arguments[++i]);
    } else if (argument.starts_with("--card=")) {
      if (argument.size() == 7) return UsageError{word(Word::CardNeedsFolder)};
      options.card = std::filesystem::path(argument.substr(7));
    } else if (!update::parseArgument(argument, options.flags)) {
      const bool option = argument.starts_with('-') && argument.size() > 1;
      return UsageError{fill(word(option ? Word::UnknownOption : Word::UnexpectedArgument), {argument})};
    }
  }
  if (options.answerYes && options.answerNo) return UsageError{word(Word::YesOrNo)};
  // A dry run is of the update run; the other commands would still act.
  if (options.dryRun && (manualTarget || changeUserInfo)) return UsageError{word(Word::DryRunOnlyUpdate)};
  if (manualTarget) {
    options.command = Command::Manual;
    // Named from where the person stands, not from the card the run enters.
    std::error_code error;
    options.manualTarget = std::filesystem::absolute(*manualTarget, error);
    if (error) options.manualTarget = *manualTarget;
  } else if (changeUserInfo) {
    options.command = Command::ChangeUserInfo;
  }
  return options;
}

}  // namespace cli
