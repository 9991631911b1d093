/*
 * Makes file entries and serialises them in memory. An entry takes its size and MD5 from the
 * contents given, so the two agree. Both list builders encode through one helper: the 'L' reply is
 * big-endian behind a four-byte header, the ver.dat image little-endian with no header.
 */
#include "tests/support/file_lists.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace testing_support {

net::Digest md5(std::string_view bytes) {
  net::Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

net::FileEntry makeEntry(std::string_view name, std::string_view contents, uint8_t checkMode, std::string_view tag) {
  net::FileEntry entry;
  entry.setName(name);
  entry.size = static_cast<uint32_t>(contents.size());
  // A tag longer than the field is cut to fit.
  std::copy_n(tag.begin(), std::min(tag.size(), entry.tag.size()), entry.tag.begin());
  entry.checkMode = checkMode;
  entry.digest = md5(contents);
  return entry;
}

namespace {

std::string encodeAll(const std::vector<net::FileEntry>& entries, net::ByteOrder order) {
  std::string bytes(entries.size() * net::kEntrySize, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    net::encodeEntry(entries[i], order, reinterpret_cast<uint8_t*>(bytes.data()) + i * net::kEntrySize);
  }
  return bytes;
}

}  // namespace

std::string buildFileList(const std::vector<net::FileEntry>& entries) {
  std::string list = "L";
  list += '\0';
  // High byte first: 300 entries give 0x01, then 0x2C.
  list += static_cast<char>(entries.size() >> 8);
  list += static_cast<char>(entries.size() & 0xFF);
  return list + encodeAll(entries, net::ByteOrder::Big);
}

std::string buildVerDat(const std::vector<net::FileEntry>& entries) {
  return encodeAll(entries, net::ByteOrder::Little);
}

}  // namespace testing_support
