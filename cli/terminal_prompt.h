#pragma once
// Asking the person at the terminal for a line.

#include <string>

namespace cli {

// Shows `label` on stderr and reads one line from stdin, without echo when
// `secret` and stdin is a terminal.
std::string prompt(const char* label, bool secret);

}  // namespace cli
