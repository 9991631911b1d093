/*
 * Writes control characters out as visible escapes, judging text by UTF-16 unit for windows and by
 * raw byte for the console.
 */
#include "platform/control_escapes.h"

#include <cstdio>

#include "platform/hex.h"
#include "platform/utf.h"

namespace platform {
namespace {

bool isControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

}  // namespace

std::u16string escapeControlsToUtf16(std::string_view utf8) {
  std::u16string escaped;
  for (const char16_t unit : utf8ToUtf16(utf8)) {
    if (!isControl(unit)) {
      escaped += unit;
      continue;
    }
    // Room for \xNN and its terminator, five characters in all; isControl admits nothing above
    // 0x9F.
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(unit));
    escaped += asciiToUtf16(code);
  }
  return escaped;
}

std::string escapeControlsInBytes(std::string_view text, LineEnds lineEnds) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // At the last byte `next` is 0, outside the C1 range, so a trailing 0xC2 is copied as it is.
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == '\n' && lineEnds == LineEnds::Keep) {
      out += '\n';
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x" + hexEncode(&byte, 1);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080 to U+009F: the C1 controls, CSI among them.
      out += "\\u00" + hexEncode(&next, 1);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace platform
