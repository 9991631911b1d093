#pragma once
// The program's arguments: "b" (batch run) and "e" (finish a self-update),
// each with or without a leading "/" or "-". The window ignores everything
// else, as the program always did; the console refuses it.

#include <string_view>

namespace update {

struct CommandLineFlags {
  bool eFlag = false;
  bool bFlag = false;
};

// One argument whose leading "/" or "-" the caller has already removed; true
// when it was "b" or "e".
bool parseParam(std::string_view param, CommandLineFlags& flags);

// One raw argument: strips a leading "/" or "-", then parseParam().
bool parseArgument(std::string_view argument, CommandLineFlags& flags);

}  // namespace update
