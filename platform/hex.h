#pragma once
// Bytes as hexadecimal text, two digits a byte, and back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class HexDigits { Lower, Upper };

std::string hexEncode(const uint8_t* bytes, size_t count, HexDigits digits = HexDigits::Lower);

// 0-15 for a hex digit of either case, -1 for any other character.
int hexDigitValue(char c);
// Nothing for an odd count of characters or one that is not a hex digit.
std::optional<std::string> hexDecode(std::string_view hex);

}  // namespace platform
