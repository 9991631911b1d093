#pragma once
// Registry files as Wine writes them, for the tests of the WinHttpSettings
// source.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// A "WinHttpSettings" value: the two headers, the flags, the proxy length and
// then the given bytes as they are.
inline std::vector<uint8_t> winHttpBlob(uint32_t header, uint32_t second, uint32_t flags, uint32_t length,
                                        const std::string& rest) {
  std::vector<uint8_t> blob;
  for (const uint32_t field : {header, second, flags, length}) {
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(field >> shift));
  }
  blob.insert(blob.end(), rest.begin(), rest.end());
  return blob;
}

// "hex:18,00,...": Wine's form of binary data, broken into lines that end in
// a backslash after every `perLine` bytes, the next one indented.
inline std::string wineHex(const std::vector<uint8_t>& bytes, size_t perLine = 25) {
  std::string text = "hex:";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
    if (i + 1 == bytes.size()) break;
    text += ',';
    if ((i + 1) % perLine == 0) text += "\\\n  ";
  }
  return text;
}

inline const std::string kConnectionsKeyLine =
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Internet Settings\\\\Connections] "
    "1700000000";

// A system.reg with unrelated keys around the Connections key, which holds
// `valueLine` among other values.
inline std::string wineSystemReg(const std::string& valueLine) {
  return "WINE REGISTRY Version 2\n"
         ";; All keys relative to \\\\Machine\n"
         "\n"
         "#arch=win64\n"
         "\n"
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Internet Settings] 1700000000\n"
         "#time=1da0b2c3d4e5f60\n"
         "\"WinHttpSettings\"=hex:18,00,00,00,00,00,00,00,03,00,00,00,04,00,00,00,77,72,6f,6e\n"
         "\n" +
         kConnectionsKeyLine +
         "\n"
         "#time=1da0b2c3d4e5f61\n"
         "\"DefaultConnectionSettings\"=hex:46,00,00,00,02,00,00,00,01,00,00,00,00,00,00,00,\\\n"
         "  00,00,00,00\n" +
         valueLine +
         "\n"
         "\"SavedLegacySettings\"=hex:46,00,00,00\n"
         "\n"
         "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n"
         "\"CurrentVersion\"=\"10.0\"\n";
}

}  // namespace testing_support
