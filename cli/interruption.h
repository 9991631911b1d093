#pragma once
// Ctrl-C or a SIGTERM in the middle of an update run: the file being written
// goes with it (its temporary is removed), the person learns in one line
// what the run left, and a script reading --json gets its last "result"
// line all the same. Then the process ends as the signal would have ended it.

#include "cli/options.h"

namespace cli {

// Installs the handler for SIGINT and SIGTERM; the words are made now, in
// the language chosen at start, as a handler may not build them.
void sayWhatAnInterruptionLeft(Output mode);

}  // namespace cli
