#pragma once
// meridax-cli's command line: which command to run and with what, or why the
// line was refused. Nothing is sent or changed while it is read.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/registration.h"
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

// The text --help prints.
const char* usageText();

}  // namespace cli
