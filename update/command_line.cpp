#include "update/command_line.h"

namespace update {

void parseParam(std::string_view param, CommandLineFlags& flags) {
  if (param == "b") {
    flags.bFlag = true;
  } else if (param == "e") {
    flags.eFlag = true;
  }
}

void parseArgument(std::string_view argument, CommandLineFlags& flags) {
  if (argument.starts_with('/') || argument.starts_with('-')) argument.remove_prefix(1);
  parseParam(argument, flags);
}

}  // namespace update
