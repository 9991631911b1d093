#pragma once
// What the catalog learns from a file's bytes: its MD5 for the list and, for
// a file large enough that a client fetches only its changed blocks, its
// encoded block map (net/block_map.h). Both come from one read, so a 1 GiB
// file costs one pass over the disk, not two.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "net/update_protocol.h"

namespace server {

struct FileFingerprint {
  net::Digest digest{};
  // Null below net::kBlockMapThreshold, and for a file whose size changed
  // while it was read (the next reading makes it).
  std::shared_ptr<const std::string> blockMap;
};

// Nothing when the file cannot be opened or read.
std::optional<FileFingerprint> fingerprintFile(const std::filesystem::path& path);

}  // namespace server
