#pragma once
// Saving a file under a name the person chose (a save dialog, the command
// line). Off the card it behaves for the person as "create or truncate"
// would: a symbolic link at the name is written through to its target, and a
// replaced file keeps its permission bits. On the card the card's own rules
// hold: no link is followed there, and only a regular file is replaced.
// Either way the bytes go to a temporary file first, so a failed save never
// leaves half a file in place of the one the person had.

#include <filesystem>
#include <string_view>

#include "platform/card_directory.h"

namespace platform {

// A failure when the file could not be written; what was at the name then
// stays as it was.
Result<void> saveChosenFile(const std::filesystem::path& file, std::string_view bytes);

// For a name that a run without a person at the dialog chose (the console's
// --manual with --yes): the final name is never followed. It is replaced only
// when it is free or a regular file of this user's; a link (ELOOP), a file of
// another user (EPERM) or any other kind of entry is refused and left alone.
// The folders on the way are the person's and are followed.
Result<void> saveOverOwnFile(const std::filesystem::path& file, std::string_view bytes);

// True when `folder` is the card root (the working directory) or lies below
// it. A folder that cannot be placed counts as on the card, whose rules are
// the stricter.
bool isOnTheCard(const CardDirectory& folder);

}  // namespace platform
