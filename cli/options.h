#pragma once
// meridax-cli's command line: which command to run and with what, or why the
// line was refused. Nothing is sent or changed while it is read.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/registration.h"
#include "cli/console_words.h"
#include "net/http_request.h"
#include "update/command_line.h"
#include "update/update_job.h"

namespace cli {

enum class Command { Update, Help, Version, WiFi, Manual, ChangeUserInfo };

// What the person sees of a run.
enum class Output {
  Normal,
  Quiet,  // failures only: no status, no progress, no information
  Json    // one JSON object a line on stdout, for scripts
};

struct Options {
  Command command = Command::Update;
  std::vector<std::string_view> wifiArguments;  // everything after --wifi
  std::filesystem::path manualTarget;           // --manual FILE|DIR, absolute: the card becomes the working directory
  std::optional<std::filesystem::path> card;    // --card DIR
  bool notify = true;
  bool answerYes = false;
  bool answerNo = false;  // --no: No to every question even at a terminal
  bool dryRun = false;
  Output output = Output::Normal;
  std::optional<account::RegistrationDetails> registration;
  bool acceptPolicy = false;
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
  size_t connections = update::kDefaultConnections;
  std::chrono::seconds keptDownloadAge = update::kDefaultKeptDownloadAge;
  update::CommandLineFlags flags;
};

// Why a command line was refused, as the line that follows "meridax-cli: ".
struct UsageError {
  std::string message;
};

// Reads the arguments after the program's name. --help, --version and --wifi
// end the reading: what follows --wifi is the WiFi command's own. Any
// argument it does not know is refused, so that a habit from another tool
// (-n, -q, -v) never starts a real run.
std::variant<Options, UsageError> parseOptions(const std::vector<std::string_view>& arguments);

// The longest --stall-timeout: a week.
inline constexpr std::chrono::seconds kMostStallTimeout{7L * 24 * 3600};

// The text --help prints, its limits filled from their constants.
std::string usageText();

// The options as rows, which parseOptions reads by and the bash completion is
// made from. A row's setter works on the line as read so far.
struct OptionsRead;

// An option that ends the reading with a command of its own.
struct CommandOption {
  std::string_view name;
  Command command;
};

// An option that stands alone.
struct FlagOption {
  std::string_view name;
  void (*set)(OptionsRead&);
};

// An option followed by a whole number from `least` to `most`; `refused`
// (filled with `most`) when it is missing or out of range.
struct NumberOption {
  std::string_view name;
  long least;
  long most;
  Word refused;
  void (*set)(OptionsRead&, long);
};

// What a path option names, which is also what the completion offers.
enum class PathKind { File, Folder, FileOrFolder };

// An option followed by a path; `missing` when there is none, or an empty
// one where `mayBeEmpty` is false. With `joined` the path may also follow
// the name after a "=". The setter refuses a path by returning why.
struct PathOption {
  std::string_view name;
  PathKind kind;
  Word missing;
  bool mayBeEmpty;
  bool joined;
  std::optional<std::string> (*set)(OptionsRead&, std::string_view);
};

std::span<const CommandOption> commandOptions();
std::span<const FlagOption> flagOptions();
std::span<const NumberOption> numberOptions();
std::span<const PathOption> pathOptions();

}  // namespace cli
