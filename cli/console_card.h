#pragma once
// The console's way to the card: --card's folder; else the program's own
// folder when it is the card's client; else the working directory, as a
// program run in the card root expects. Whatever it is, the run names it
// first, so that a person sees which card is about to change.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console_output.h"
#include "update/card_location.h"

namespace cli {

// Enters the card and reports "Card: PATH" through `output` (a line of its
// own in --json). A refused folder is said on `err` as "meridax-cli: TEXT";
// nothing is entered then.
std::optional<update::Card> enterConsoleCard(const std::optional<std::filesystem::path>& named, ConsoleOutput& output,
                                             std::FILE* err);

// `text` as one word of a POSIX shell: in single quotes, each quote inside
// spelled '\''.
std::string shellQuoted(std::string_view text);

}  // namespace cli
