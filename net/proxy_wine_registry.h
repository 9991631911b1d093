#pragma once
// Reads one binary value out of a registry file of a Wine prefix (system.reg,
// user.reg): the text form in which Wine keeps a Windows registry.
//
// The file is a list of keys, each a line "[escaped\\key\\path] timestamp"
// followed by its values, one a line: "name"=type:data. A binary value is
// written as hex:12,34,... and continued over further lines while a line ends
// in a backslash. Inside names a backslash is written doubled.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// The bytes of the value `valueName` of the key `keyPath` (single backslashes,
// relative to the file's root key), when the file holds that key with that
// value as a binary (REG_BINARY) value. Key and value names compare without
// regard to ASCII case, as the registry compares them. Nothing when the key
// or the value is missing, the value has another type, or its data is not a
// well-formed list of hex bytes. At most `maxBytes` bytes are returned: a
// longer value yields its first `maxBytes` bytes.
std::optional<std::vector<uint8_t>> findWineRegistryBinary(std::string_view fileText, std::string_view keyPath,
                                                           std::string_view valueName, size_t maxBytes);

// The whole text of a registry file; nothing when it cannot be read or is
// larger than `maxFileBytes`.
std::optional<std::string> loadWineRegistryFile(const std::filesystem::path& path, uintmax_t maxFileBytes);

}  // namespace net
