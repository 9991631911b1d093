/*
 * Shows a label, reads one line, and switches the terminal's echo off around a secret one.
 */
#include "cli/terminal_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace cli {

std::string prompt(const char* label, bool secret) {
  std::fprintf(stderr, "%s", label);
  std::fflush(stderr);
  termios saved{};
  // tcgetattr fails when stdin is no terminal, so piped input leaves nothing to hide or restore.
  const bool hide = secret && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (hide) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  return line;
}

}  // namespace cli
