#pragma once
// MD5 of a whole card file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/update_protocol.h"

namespace update {

// MD5 of everything `fd` reads from its current position to its end;
// nothing when a read fails.
std::optional<net::Digest> md5OfDescriptor(int fd);

// md5OfDescriptor() for one file after another with one buffer and one
// context: checking a card of thousands of small files sets neither up for
// each.
class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  std::optional<net::Digest> digestOf(int fd);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// MD5 of a whole file; nothing when the file cannot be opened or read.
std::optional<net::Digest> md5OfFile(const std::filesystem::path& path);

// `cardName` is a card name as the file list gives it (UTF-8, backslashes).
// On success fills `digest` and returns the 32 lower-case hex digits; on any
// failure returns nothing and leaves `digest` untouched. Only a regular file
// reached without a link is read: a FIFO or device would never end.
std::optional<std::string> digestFile(std::string_view cardName, net::Digest& digest);

// The same for a card file already open.
std::optional<std::string> digestOpenFile(int fd, net::Digest& digest);

}  // namespace update
