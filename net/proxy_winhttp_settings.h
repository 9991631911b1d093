#pragma once
// The WinHTTP default proxy as Windows stores it: the binary registry value
// "WinHttpSettings". Here it is read from the registry of a Wine prefix, where
// Windows programs of the same machine (and `wine netsh winhttp set proxy`)
// keep it.
//
// The part of the value that is read, little-endian:
//   offset 0  header, 24 (0x18)
//   offset 4  second header, 0
//   offset 8  flags, bit of value 2 set when a proxy is configured
//   offset 12 length L of the proxy text, below 1024
//   offset 16 the proxy text, L 8-bit characters without a terminator
// Whatever follows (the bypass list) is never read.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "net/proxy_environment.h"

namespace net {

// The header a program reads from its own registry view. This program is
// always a native process of its system, never a 32-bit one reading the
// 64-bit view (which Windows marks with 40), so 24 is the only one accepted.
constexpr uint32_t kWinHttpSettingsHeader = 24;

// The proxy text of a "WinHttpSettings" value, each byte one UTF-16 unit of
// the same value (0xE9 is U+00E9); empty unless the value is at least 20 bytes
// long, has the expected headers and the proxy flag, and holds the whole text.
std::u16string proxyFromWinHttpSettings(std::span<const uint8_t> blob);

// The proxy that the value in the registry file `systemReg` names; empty when
// the file, key or value is missing or unusable.
std::u16string winHttpSettingsProxy(const std::filesystem::path& systemReg);

// The machine registry of the Wine prefix in use: $WINEPREFIX/system.reg when
// WINEPREFIX is set and not empty, else $HOME/.wine/system.reg (Wine's
// default prefix); empty when neither variable is set.
std::filesystem::path wineSystemRegistryPath(const EnvironmentLookup& lookup);

// Source C over this process's environment.
std::u16string winHttpSettingsProxy();

}  // namespace net
