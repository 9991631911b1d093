#pragma once
// MD5 of a whole card file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/update_protocol.h"

namespace update {

// MD5 of a whole file, read in 1024-byte blocks; nothing when the file cannot
// be opened or read.
std::optional<net::Digest> md5OfFile(const std::filesystem::path& path);

// `cardName` is a card name as the file list gives it (UTF-8, backslashes).
// On success fills `digest` and returns the 32 lower-case hex digits; on any
// failure returns nothing and leaves `digest` untouched.
std::optional<std::string> digestFile(std::string_view cardName, net::Digest& digest);

}  // namespace update
