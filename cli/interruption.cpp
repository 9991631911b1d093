#include "cli/interruption.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "cli/console_output.h"
#include "cli/console_words.h"
#include "cli/exit_status.h"
#include "platform/atomic_file.h"

namespace cli {
namespace {

struct LastWords {
  int fd = STDERR_FILENO;
  std::string onInterrupt;  // SIGINT
  std::string onTerminate;  // SIGTERM
};

// Written once, before the handler is installed; only read by it.
LastWords g_lastWords;

void writeWhole(int fd, const std::string& text) {
  for (size_t written = 0; written < text.size();) {
    const ssize_t got = ::write(fd, text.data() + written, text.size() - written);
    if (got <= 0) return;
    written += static_cast<size_t>(got);
  }
}

// Async-signal-safe: unlinks, writes and the default action only.
void sayAndEnd(int signal) {
  platform::removeTemporariesInFlight();
  writeWhole(g_lastWords.fd, signal == SIGINT ? g_lastWords.onInterrupt : g_lastWords.onTerminate);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string wordsFor(Output mode, int signal) {
  const std::string text = word(Word::Interrupted);
  if (mode != Output::Json) {
    // A status line or the terminal's ^C may be open: the line is one of its own.
    return (isatty(STDERR_FILENO) ? "\n" : "") + text + "\n";
  }
  // As the shell reports a process that a signal ended.
  const int status = kExitSignalBase + signal;
  return "{\"type\":\"message\",\"kind\":\"warning\",\"id\":null,\"text\":" + jsonString(text) +
         "}\n{\"type\":\"result\",\"outcome\":\"interrupted\",\"exitStatus\":" + std::to_string(status) + "}\n";
}

}  // namespace

void sayWhatAnInterruptionLeft(Output mode) {
  g_lastWords.fd = mode == Output::Json ? STDOUT_FILENO : STDERR_FILENO;
  g_lastWords.onInterrupt = wordsFor(mode, SIGINT);
  g_lastWords.onTerminate = wordsFor(mode, SIGTERM);
  struct sigaction action {};
  action.sa_handler = &sayAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

}  // namespace cli
