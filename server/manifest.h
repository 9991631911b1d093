#pragma once
// Per-file revision tags and check modes that a maker assigns to catalog
// files. Text, one file a line:
//
//   # comment
//   <check mode> <tag> <name>
//
// check mode: decimal 0..255 (0 = the client compares size and MD5; anything
// else = it compares the revision tag it recorded when it installed the file).
// tag: 1 to 15 bytes without blanks, sent zero padded; "-" stands for no tag
// (15 zero bytes). name: the rest of the line, the file's path below the
// catalog with "\" or "/" between components. Files without a line get mode 0
// and no tag.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/update_protocol.h"

namespace server {

struct ManifestEntry {
  uint8_t checkMode = 0;
  std::array<uint8_t, net::kTagSize> tag{};
};

struct Manifest {
  // Keyed by the list name, with backslashes.
  std::map<std::string, ManifestEntry> entries;

  // Lines that could not be used are skipped; each one is described in
  // `problems` ("line 3: ...").
  static Manifest parse(std::string_view text, std::vector<std::string>& problems);
  // Nothing when the file cannot be read.
  static std::optional<Manifest> load(const std::filesystem::path& file, std::vector<std::string>& problems);
};

}  // namespace server
