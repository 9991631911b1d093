/*
 * Builds the text of a bash completion script from the option tables the console reads.
 * bashCompletion first writes a case on the previous word, with one branch for each path and
 * number option, since such an option expects a value next. After it come the words that follow
 * --wifi, and last the list of option names. The order matters in bash: each branch returns, so an
 * option's value is completed even after --wifi.
 */
#include "cli/bash_completion.h"

#include "cli/options.h"

namespace cli {
namespace {

// A number option whose range is no longer than this has its numbers offered.
constexpr long kMostNumbersOffered = 16;

// What follows --wifi: the WiFi command's own arguments, each KEY=VALUE as
// --help lists them.
constexpr const char* kWiFiWords =
    "reset --show-password mode=standalone mode=client ssid= security=open security=wpa\n"
    "        security=wpa2 password= password=- ip=dhcp ip=";

// File and FileOrFolder share a call because plain _filedir offers folders along with files; -d
// narrows it to folders.
const char* offered(PathKind kind) {
  switch (kind) {
    case PathKind::File:
    case PathKind::FileOrFolder:
      return "_filedir";
    case PathKind::Folder:
      return "_filedir -d";
  }
  return "_filedir";
}

// The long names; "-h" stays a habit the console accepts, not one it offers.
template <typename Row>
void appendNames(std::string& names, std::span<const Row> rows) {
  for (const Row& row : rows) {
    if (!row.name.starts_with("--")) continue;
    names.append(row.name);
    names += ' ';
  }
}

}  // namespace

std::string bashCompletion() {
  std::string out =
      "# bash completion for meridax-cli, made from its option rows\n"
      "\n"
      "_meridax_cli() {\n"
      "  local cur prev\n"
      "  _init_completion || return\n"
      "\n"
      "  case $prev in\n";
  for (const PathOption& option : pathOptions()) {
    out += "    " + std::string(option.name) + ")\n      " + offered(option.kind) + "\n      return ;;\n";
  }
  for (const NumberOption& option : numberOptions()) {
    out += "    " + std::string(option.name) + ")\n";
    // The difference is one less than the count of numbers: 1 to 16 gives 15 and is offered, 0 to
    // 16 gives 16 and is not. Without an offer the branch still returns, so no option names appear
    // where a number belongs.
    if (option.most - option.least < kMostNumbersOffered) {
      std::string numbers;
      for (long n = option.least; n <= option.most; ++n) numbers += (n == option.least ? "" : " ") + std::to_string(n);
      out += "      COMPREPLY=($(compgen -W '" + numbers + "' -- \"$cur\"))\n";
    }
    out += "      return ;;\n";
  }
  // Each name is followed by a space, which also separates the last one from "b e" below.
  std::string names;
  appendNames(names, commandOptions());
  appendNames(names, flagOptions());
  appendNames(names, numberOptions());
  appendNames(names, pathOptions());
  out +=
      "  esac\n"
      "\n"
      "  local word\n"
      "  for word in \"${words[@]:1:cword-1}\"; do\n"
      "    if [[ $word == --wifi ]]; then\n"
      "      COMPREPLY=($(compgen -W '" +
      std::string(kWiFiWords) +
      "' -- \"$cur\"))\n"
      "      [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
      "      return\n"
      "    fi\n"
      "  done\n"
      "\n"
      "  # The options, and the program's own arguments b and e.\n"
      "  COMPREPLY=($(compgen -W '" +
      names +
      "b e' -- \"$cur\"))\n"
      "} && complete -F _meridax_cli meridax-cli\n";
  return out;
}

}  // namespace cli
