// A Wine prefix's registry file and the WinHttpSettings blob in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "net/proxy_wine_registry.h"
#include "net/proxy_winhttp_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  net::findWineRegistryBinary(text, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                              "WinHttpSettings", 4096);
  // The blob check bounds the proxy text at 1023 units.
  if (net::proxyFromWinHttpSettings(std::span<const uint8_t>(data, size)).size() > 1023) std::abort();
  return 0;
}
