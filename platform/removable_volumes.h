#pragma once
// The removable volumes the desktop has mounted for the person: each folder
// in /media/$USER and /run/media/$USER, where udisks mounts cards.

#include <filesystem>
#include <vector>

namespace platform {

// /media/USER and /run/media/USER for the user running the program, whether
// or not they exist; nothing when the user has no name.
std::vector<std::filesystem::path> removableVolumeRoots();

// The folders directly in each of `roots`, sorted by name within a root;
// roots that are missing or unreadable give none.
std::vector<std::filesystem::path> mountedVolumes(const std::vector<std::filesystem::path>& roots);

}  // namespace platform
