#pragma once
// meridax-cli --dry-run: the plan the update job found, printed in place of
// the run it would have made.

#include "cli/console_output.h"
#include "update/update_job.h"

namespace cli {

// Each file that would be fetched with its size, then the total; or what the
// server asked for in place of a file list.
update::DryRun consoleDryRun(ConsoleOutput& output);

}  // namespace cli
