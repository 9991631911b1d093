// Every name and text from the server or the card passes through UTF-8 decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string decoded = platform::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  // What we produce must survive a round trip unchanged.
  const std::string encoded = platform::utf16ToUtf8(decoded);
  if (platform::utf8ToUtf16(encoded) != decoded) std::abort();
  return 0;
}
