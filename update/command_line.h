#pragma once
// The program's arguments: "b" (batch run) and "e" (finish a self-update),
// each with or without a leading "/" or "-". The window ignores everything
// else, as the program always did; the console refuses it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct CommandLineFlags {
  bool eFlag = false;
  bool bFlag = false;
};

// One argument whose leading "/" or "-" the caller has already removed; true
// when it was "b" or "e".
bool parseParam(std::string_view param, CommandLineFlags& flags);

// Takes "--card DIR" or "--card=DIR" out of `arguments`, so that the card's
// folder is never read as "b" or "e"; the last one given counts. A "--card"
// without a folder is taken out and names nothing.
std::optional<std::filesystem::path> takeCardOption(std::vector<std::string>& arguments);

// One raw argument: strips a leading "/" or "-", then parseParam().
bool parseArgument(std::string_view argument, CommandLineFlags& flags);

}  // namespace update
