#include "net/proxy_winhttp_settings.h"

#include <cstdlib>

#include "net/proxy_wine_registry.h"

namespace net {
namespace {

constexpr size_t kMinimumSize = 20;
constexpr size_t kTextOffset = 16;
constexpr uint32_t kProxyFlag = 2;
constexpr uint32_t kTextLimit = 1024;  // L must stay below this

// Only the first 16 + 1023 bytes can ever be read, so keeping a few KiB of a
// longer value changes no outcome: every size check passes for both.
constexpr size_t kKeptBytes = 4096;

// A prefix's system.reg is a few MiB; a file far beyond that is not one.
constexpr uintmax_t kMaxRegistryFileBytes = 64u * 1024 * 1024;

constexpr std::string_view kConnectionsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr std::string_view kValueName = "WinHttpSettings";

uint32_t readLe32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

std::u16string proxyFromWinHttpSettings(std::span<const uint8_t> blob) {
  if (blob.size() < kMinimumSize) return {};
  if (readLe32(blob, 0) != kWinHttpSettingsHeader) return {};
  if (readLe32(blob, 4) != 0) return {};
  if ((readLe32(blob, 8) & kProxyFlag) == 0) return {};
  const uint32_t length = readLe32(blob, 12);
  if (length >= kTextLimit || kTextOffset + length > blob.size()) return {};
  std::u16string proxy;
  proxy.reserve(length);
  for (const uint8_t byte : blob.subspan(kTextOffset, length)) proxy += static_cast<char16_t>(byte);
  return proxy;
}

std::u16string winHttpSettingsProxy(const std::filesystem::path& systemReg) {
  const auto text = loadWineRegistryFile(systemReg, kMaxRegistryFileBytes);
  if (!text) return {};
  // system.reg names its keys relative to HKEY_LOCAL_MACHINE.
  const auto blob = findWineRegistryBinary(*text, kConnectionsKey, kValueName, kKeptBytes);
  if (!blob) return {};
  return proxyFromWinHttpSettings(*blob);
}

std::filesystem::path wineSystemRegistryPath(const EnvironmentLookup& lookup) {
  // A set WINEPREFIX chooses the prefix even when it holds no registry yet:
  // Wine would not look at the default prefix then, and neither do we.
  if (const char* prefix = lookup("WINEPREFIX"); prefix && *prefix) {
    return std::filesystem::path(prefix) / "system.reg";
  }
  if (const char* home = lookup("HOME"); home && *home) {
    return std::filesystem::path(home) / ".wine" / "system.reg";
  }
  return {};
}

std::u16string winHttpSettingsProxy() {
  const auto path = wineSystemRegistryPath([](const char* name) -> const char* { return std::getenv(name); });
  if (path.empty()) return {};
  return winHttpSettingsProxy(path);
}

}  // namespace net
