#pragma once
// The second run of a self-update: the new client, started with "e" from the
// card root, takes the old client's place as meridax.exe.

#include <cstddef>
#include <string_view>

#include "update/client_names.h"

namespace selfupdate {

// The longest program path taken, with its terminating zero.
inline constexpr size_t kProgramPathCapacity = 1000;

// `programPath` is the running program's full path. Unless the program runs
// as meridax.exe already, it waits until the old client has had time to end,
// then renames meridax.exe to old_meridax.exe and itself to meridax.exe, in
// the working directory. A failed first rename changes nothing; a failed
// second one puts the old client back. Nothing is reported.
void swapExecutables(std::string_view programPath);

}  // namespace selfupdate
