/*
 * Turns ver.dat into an index of the names a run may ask for, and writes a new ver.dat from a list
 * of entries. The constructor first lays down those names as empty slots, then reads the file once
 * and fills them; find() answers from memory alone. Reading and writing share the same
 * little-endian entry coding.
 */
#include "update/ver_dat.h"

#include <unistd.h>

#include <cerrno>

#include "platform/card_directory.h"

namespace update {

VerDatIndex::VerDatIndex(const std::vector<net::FileEntry>& listed) {
  const auto file = platform::openCardFileForReading(kVerDatName);
  if (!file) return;
  m_open = true;
  m_first.reserve(2 * listed.size());
  for (const net::FileEntry& entry : listed) {
    if (entry.checkMode == 0) continue;
    m_first.try_emplace(std::string(entry.nameBytes()));
    m_first.try_emplace(std::string(entry.baseName()));
  }
  if (m_first.empty()) return;

  // Whole records from a buffer of many; the tail of a read that ends
  // inside a record is kept for the next.
  std::vector<uint8_t> buffer(net::kEntrySize * 256);
  size_t filled = 0;
  uint64_t position = 0;
  for (;;) {
    const ssize_t got = ::read(file->get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the loop just as the end of the file does; the records found up to then
    // stay in the index.
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    size_t used = 0;
    for (; filled - used >= net::kEntrySize; used += net::kEntrySize, ++position) {
      const net::FileEntry record = net::decodeEntry(buffer.data() + used, net::ByteOrder::Little);
      const auto wanted = m_first.find(record.nameBytes());
      // A slot that is already filled is left alone, which makes the first record of a name win
      // over later duplicates.
      if (wanted != m_first.end() && !wanted->second) {
        wanted->second = Record{position, record.size, record.checkMode, record.tag, record.digest};
      }
    }
    // After 700 bytes, two records of 284 are used up and the other 132 bytes move to the front.
    // Less than one record is left over, so the next read has room.
    std::copy(buffer.begin() + static_cast<ptrdiff_t>(used), buffer.begin() + static_cast<ptrdiff_t>(filled),
              buffer.begin());
    filled -= used;
  }
}

const VerDatIndex::Record* VerDatIndex::lookUp(std::string_view name) const {
  const auto found = m_first.find(name);
  return found == m_first.end() || !found->second ? nullptr : &*found->second;
}

std::optional<net::FileEntry> VerDatIndex::find(std::string_view name, std::string_view baseName) const {
  const Record* byName = lookUp(name);
  const Record* byBaseName = lookUp(baseName);
  // The record nearer the start of the file wins: with the name at position 7 and the base name at
  // 3, the base name's is taken. When both names are equal, so are the positions, and the full
  // name is used.
  const bool baseNameFirst = byBaseName && (!byName || byBaseName->position < byName->position);
  const Record* first = baseNameFirst ? byBaseName : byName;
  if (!first) return std::nullopt;
  // The record's name is the one it was found by.
  net::FileEntry entry;
  entry.setName(baseNameFirst ? baseName : name);
  entry.size = first->size;
  entry.checkMode = first->checkMode;
  entry.tag = first->tag;
  entry.digest = first->digest;
  return entry;
}

platform::Result<void> writeVerDat(const std::vector<net::FileEntry>& entries) {
  std::string bytes(entries.size() * net::kEntrySize, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    net::encodeEntry(entries[i], net::ByteOrder::Little,
                     reinterpret_cast<uint8_t*>(bytes.data()) + i * net::kEntrySize);
  }
  const auto root = platform::CardDirectory::root();
  if (!root) return root.failure();
  return root->replaceFile(kVerDatName, bytes);
}

}  // namespace update
