/*
 * Sorts raw arguments into a card folder and two flags; parsing only ever sets a flag, never
 * clears one, and an unknown argument leaves both as they were.
 */
#include "update/command_line.h"

namespace update {
namespace {

constexpr std::string_view kCardOption = "--card";

}  // namespace

bool parseParam(std::string_view param, CommandLineFlags& flags) {
  if (param == "b") {
    flags.bFlag = true;
  } else if (param == "e") {
    flags.eFlag = true;
  } else {
    return false;
  }
  return true;
}

bool parseArgument(std::string_view argument, CommandLineFlags& flags) {
  // One character goes at most: "--b" becomes "-b" and is refused.
  if (argument.starts_with('/') || argument.starts_with('-')) argument.remove_prefix(1);
  return parseParam(argument, flags);
}

std::optional<std::filesystem::path> takeCardOption(std::vector<std::string>& arguments) {
  std::optional<std::filesystem::path> card;
  std::vector<std::string> rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // The exact match is tested first, so the index in the next branch always falls inside a
    // longer argument.
    if (argument == kCardOption) {
      if (i + 1 < arguments.size() && !arguments[i + 1].empty()) card = std::filesystem::path(arguments[i + 1]);
      // Skips the folder too, even an empty one, so that it does not land in the rest.
      ++i;
    } else if (argument.starts_with(kCardOption) && argument[kCardOption.size()] == '=') {
      const std::string_view folder = argument.substr(kCardOption.size() + 1);
      if (!folder.empty()) card = std::filesystem::path(folder);
    } else {
      rest.push_back(arguments[i]);
    }
  }
  arguments = std::move(rest);
  return card;
}

}  // namespace update
