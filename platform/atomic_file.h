#pragma once
// Replacing a small record file so that an interrupted run leaves either the
// old file or the new one, never a truncated one.

#include <filesystem>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file beside `target`, flushes it to the
// card and renames it over `target`. False, with `target` untouched and no
// temporary left behind, when any step fails.
bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace platform
