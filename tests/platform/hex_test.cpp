#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/hex.h"

namespace {

TEST(HexTest, DecodesPairsOfEitherCaseAndRefusesTheRest) {
  struct Case {
    const char* hex;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"00ff7F", std::string("\x00\xff\x7f", 3)},
      {"aBcD", std::string("\xab\xcd")},
      {"abc", std::nullopt},  // an odd digit is no byte
      {"0g", std::nullopt},   // past 'f'
      {"0G", std::nullopt},
      {"/0", std::nullopt},  // just below '0'
      {":0", std::nullopt},  // just above '9'
      {"@0", std::nullopt},  // just below 'A'
      {"`0", std::nullopt},  // just below 'a'
      {" 0a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::hexDecode(c.hex), c.bytes) << c.hex;
}

TEST(HexTest, DecodesWhatItEncodes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  EXPECT_EQ(platform::hexDecode(platform::hexEncode(bytes, all.size())), all);
  EXPECT_EQ(platform::hexDecode(platform::hexEncode(bytes, all.size(), platform::HexDigits::Upper)), all);
}

}  // namespace
