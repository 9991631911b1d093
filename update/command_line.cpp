#include "update/command_line.h"

namespace update {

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
  if (argument.starts_with('/') || argument.starts_with('-')) argument.remove_prefix(1);
  return parseParam(argument, flags);
}

}  // namespace update
