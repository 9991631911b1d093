#pragma once
// The client's own executables on the card: the running program and the two
// files of its self-update, and what the self-update downloads to.

#include <filesystem>

namespace update {

// True when `cardRelative` (a path from cardPath()) names meridax.exe,
// new_meridax.exe or old_meridax.exe in the card root, in any spelling a FAT
// card takes for them: any letter case, trailing dots or blanks, or an 8.3
// alias of an .exe ("NEW_ME~1.EXE"); or a name of the release's download
// temporaries there, in any letter case.
// The file list may not write them: the running program's file cannot be
// written on its own platform, and overwriting the other two would bypass
// the signature check of the self-update.
bool isProgramFile(const std::filesystem::path& cardRelative);

}  // namespace update
