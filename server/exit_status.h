#pragma once
// What meridax-server tells the shell or its service manager.

namespace server {

enum ExitStatus : int {
  kExitSuccess = 0,  // stopped by a signal, printed its help or version, or --check-config found all well
  kExitFailure = 1,  // --check-config found a problem, or the port could not be taken
  kExitUsage = 2,    // the command line, or a file or store it names, was refused before listening
};

}  // namespace server
