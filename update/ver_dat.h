#pragma once
// ver.dat: the entries of the last run that completed with downloads, 284
// bytes each with a little-endian size, no header.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/update_protocol.h"
#include "platform/result.h"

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
  // What find() answers beside the name, which is the key: a record of
  // 284 bytes a key made a list of 65,535 entries wait on memory.
  struct Record {
    uint64_t position;  // in file order
    uint32_t size;
    uint8_t checkMode;
    std::array<uint8_t, net::kTagSize> tag;
    net::Digest digest;
  };
  // Looked up by the entries' own views of their names, with no copy.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  const Record* lookUp(std::string_view name) const;

  bool m_open = false;
  std::unordered_map<std::string, std::optional<Record>, NameHash, std::equal_to<>> m_first;
};

platform::Result<void> writeVerDat(const std::vector<net::FileEntry>& entries);

}  // namespace update
