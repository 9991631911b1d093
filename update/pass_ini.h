#pragma once
// pass.ini in the card root: the serial number and password that last worked.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace update {

inline constexpr const char* kPassIniName = "pass.ini";
inline constexpr size_t kMaxSerialBytes = 9;
inline constexpr size_t kMaxPasswordBytes = 19;

struct Credentials {
  std::u16string serialNumber;
  std::u16string password;
};

// Reads "serial=" from the first line and "pass=" from the second into
// `credentials`; a missing file or a line without its key leaves the field as
// it was.
void readPassIni(Credentials& credentials);

// The lines as the reader takes them, from the file's bytes, for tests.
void parsePassIni(std::string_view bytes, Credentials& credentials);

// "serial=...\r\r\npass=...\r\r\n", replacing the file atomically.
platform::Result<void> writePassIni(std::u16string_view serialNumber, std::u16string_view password);

}  // namespace update
