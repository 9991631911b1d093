#pragma once
// The console's answer to a 'C' verdict. The new client is downloaded and
// checked exactly as the program does it, and a client that passes is left
// on the card as new_meridax.exe; the console never starts it, since the
// program it would start is the desktop program, which finishes the update.

#include "cli/console_output.h"
#include "update/update_job.h"

namespace cli {

// Reports the outcome of the signature check to `output`.
update::ClientUpdate consoleClientUpdate(ConsoleOutput& output);

}  // namespace cli
