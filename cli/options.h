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

namespace cli {

enum class Command { Update, Help, WiFi, Manual, ChangeUserInfo };

struct Options {
  Command command = Command::Update;
  std::vector<std::string_view> wifiArguments;  // everything after --wifi
  std::filesystem::path manualTarget;           // --manual FILE|DIR, absolute: the card becomes the working directory
  std::optional<std::filesystem::path> card;    // --card DIR
  bool notify = true;
  bool answerYes = false;
  std::optional<account::RegistrationDetails> registration;
  bool acceptPolicy = false;
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
  update::CommandLineFlags flags;
};

// Why a command line was refused, as the line that follows "meridax-cli: ".
struct UsageError {
  std::string message;
};

// Reads the arguments after the program's name. --help and --wifi end the
// reading: what follows --wifi is the WiFi command's own.
std::variant<Options, UsageError> parseOptions(const std::vector<std::string_view>& arguments);

// The text --help prints.
const char* usageText();

}  // namespace cli
