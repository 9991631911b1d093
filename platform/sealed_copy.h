#pragma once
// A copy of a file's bytes in memory that nobody can change any more, not
// even its maker: what is checked in it is what a later reader, or exec,
// finds. A file on a card can be rewritten in place by whoever can write
// the card, between any check of it and its use.

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The bytes of `fd` from its start to its end in a new memory file named
// `name` (its name in /proc, no path on any file system), sealed against
// writing, growing and shrinking, and against further seals being taken
// off. Closed on exec. Nothing when it could not be made or read whole.
UniqueFd sealedCopy(int fd, const std::string& name);

}  // namespace platform
