#pragma once
// ver.dat: the entries of the last run that completed with downloads, 284
// bytes each with a little-endian size, no header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/update_protocol.h"

namespace update {

inline constexpr const char* kVerDatName = "ver.dat";

// ver.dat read once per run. Searching the file from its start for every
// revision-checked entry made a run quadratic in the list's length; the
// index answers the same question in one look-up: the first record, in file
// order, whose name equals the entry's name or its base name.
class VerDatIndex {
 public:
  // Reads ver.dat in the working directory, keeping the first record of
  // every name that one of the revision-checked `listed` entries may ask for
  // (so a large ver.dat costs no more memory than the list). A trailing
  // record shorter than 284 bytes is no record.
  explicit VerDatIndex(const std::vector<net::FileEntry>& listed);

  // Whether ver.dat could be opened as a regular file.
  bool isOpen() const { return m_open; }
  std::optional<net::FileEntry> find(std::string_view name, std::string_view baseName) const;

 private:
  struct Record {
    uint64_t position;  // in file order
    net::FileEntry entry;
  };
  const Record* lookUp(std::string_view name) const;

  bool m_open = false;
  std::unordered_map<std::string, std::optional<Record>> m_first;
};

bool writeVerDat(const std::vector<net::FileEntry>& entries);

}  // namespace update
