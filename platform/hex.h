#pragma once
// Bytes as hexadecimal text, two digits a byte.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class HexDigits { Lower, Upper };

std::string hexEncode(const uint8_t* bytes, size_t count, HexDigits digits = HexDigits::Lower);

}  // namespace platform
