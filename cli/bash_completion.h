#pragma once
// The bash completion of meridax-cli, made from its option rows when the
// program is built, so that it offers exactly what the console reads.

#include <string>

namespace cli {

std::string bashCompletion();

}  // namespace cli
