#include "update/ver_dat.h"

#include <string>

#include "platform/atomic_file.h"

namespace update {

VerDatReader::VerDatReader() : m_file(std::fopen(kVerDatName, "rb")) {}

VerDatReader::~VerDatReader() {
  if (m_file) std::fclose(m_file);
}

std::optional<net::FileEntry> VerDatReader::find(std::string_view name, std::string_view baseName) {
  if (!m_file || std::fseek(m_file, 0, SEEK_SET) != 0) return std::nullopt;
  uint8_t record[net::kEntrySize];
  while (std::fread(record, 1, sizeof record, m_file) == sizeof record) {
    const net::FileEntry entry = net::decodeEntry(record, net::ByteOrder::Little);
    if (entry.nameBytes() == name || entry.nameBytes() == baseName) return entry;
  }
  return std::nullopt;
}

bool writeVerDat(const std::vector<net::FileEntry>& entries) {
  std::string bytes(entries.size() * net::kEntrySize, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    net::encodeEntry(entries[i], net::ByteOrder::Little,
                     reinterpret_cast<uint8_t*>(bytes.data()) + i * net::kEntrySize);
  }
  return platform::replaceFileAtomically(kVerDatName, bytes);
}

}  // namespace update
