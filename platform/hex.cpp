#include "platform/hex.h"

namespace platform {

std::string hexEncode(const uint8_t* bytes, size_t count, HexDigits digits) {
  const char* alphabet = digits == HexDigits::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += alphabet[bytes[i] >> 4];
    text += alphabet[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace platform
