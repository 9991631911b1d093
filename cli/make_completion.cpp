// Prints meridax-cli's bash completion; the build writes it to the file the
// package installs.

#include <cstdio>
#include <string>

#include "cli/bash_completion.h"

int main() {
  const std::string completion = cli::bashCompletion();
  if (std::fputs(completion.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("make_cli_completion: cannot write the completion\n", stderr);
    return 1;
  }
  return 0;
}
