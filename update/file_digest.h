#pragma once
// MD5 of a whole card file.

#include <optional>
#include <string>
#include <string_view>

#include "net/update_protocol.h"

namespace update {

// `cardName` is a card name as the file list gives it (UTF-8, backslashes).
// On success fills `digest` and returns the 32 lower-case hex digits; on any
// failure returns nothing and leaves `digest` untouched.
std::optional<std::string> digestFile(std::string_view cardName, net::Digest& digest);

}  // namespace update
