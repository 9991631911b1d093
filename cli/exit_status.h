#pragma once
// What meridax-cli tells the shell, for every command alike, so that scripts
// can rely on one meaning per number.

namespace cli {

enum ExitStatus : int {
  kExitSuccess = 0,           // the card is up to date (or a registration was accepted); the command did its job
  kExitFailure = 1,           // the run or the command failed; a message said why
  kExitUsage = 2,             // the command line was refused; nothing was sent or changed
  kExitNewClientWaiting = 3,  // a verified new client waits in new_meridax.exe
};

// A run that a signal ended: this and the signal's number, as the shell
// reports it (130 for Ctrl-C); only --json says it, as the process itself
// ends by the signal.
inline constexpr int kExitSignalBase = 128;

}  // namespace cli
