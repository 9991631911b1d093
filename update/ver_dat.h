#pragma once
// ver.dat: the entries of the last run that completed with downloads, 284
// bytes each with a little-endian size, no header.

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "net/update_protocol.h"

namespace update {

inline constexpr const char* kVerDatName = "ver.dat";

class VerDatReader {
 public:
  // Opens ver.dat in the working directory; isOpen() tells whether it exists.
  VerDatReader();
  ~VerDatReader();
  VerDatReader(const VerDatReader&) = delete;
  VerDatReader& operator=(const VerDatReader&) = delete;

  bool isOpen() const { return m_file != nullptr; }
  // Searches from the start: the first record whose name equals `name` or
  // `baseName`. A short read ends the search.
  std::optional<net::FileEntry> find(std::string_view name, std::string_view baseName);

 private:
  std::FILE* m_file = nullptr;
};

bool writeVerDat(const std::vector<net::FileEntry>& entries);

}  // namespace update
