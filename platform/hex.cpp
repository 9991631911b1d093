/*
 * Turns bytes into hex text and back, high digit first. Decoding takes its digits through
 * hexDigitValue and yields the whole string or nothing, never a part.
 */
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

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4f" high is 4 and low is 15, giving 79. The result may hold zero bytes, so its size
    // counts, not a terminator.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace platform
