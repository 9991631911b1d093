#include "wifi/ip_address.h"

#include "platform/utf.h"

namespace wifi {
namespace {

bool isScanSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One "%d": optional white space and sign, then at least one digit. Only the
// values 0..255 make a byte; larger ones stop counting early so that no
// number of digits can overflow.
std::optional<uint32_t> scanByte(std::u16string_view text, size_t& pos) {
  while (pos < text.size() && isScanSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) negative = text[pos++] == u'-';
  if (pos >= text.size() || !isDigit(text[pos])) return std::nullopt;
  uint32_t value = 0;
  for (; pos < text.size() && isDigit(text[pos]); ++pos) {
    if (value <= 255) value = value * 10 + static_cast<uint32_t>(text[pos] - u'0');
  }
  if (value > 255 || (negative && value != 0)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> parseIpAddress(std::u16string_view text) {
  uint32_t address = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (pos >= text.size() || text[pos++] != u'.')) return std::nullopt;
    const std::optional<uint32_t> byte = scanByte(text, pos);
    if (!byte) return std::nullopt;
    address = address << 8 | *byte;
  }
  return address;
}

std::u16string formatIpAddress(uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string(address >> shift & 0xFF);
  }
  return platform::asciiToUtf16(text);
}

}  // namespace wifi
