/*
 * Checks the conversion between dotted text and a 32-bit address in both directions, one test for
 * each. Parsing runs through a table whose entries pair a text with an address or nullopt, and
 * formatting is checked on three fixed values.
 */
#include <gtest/gtest.h>

#include "platform/utf.h"
#include "wifi/ip_address.h"

namespace {

TEST(IpAddressTest, ReadsFourNumbersAsAScanWouldAndRefusesNonBytes) {
  struct Case {
    std::u16string text;
    std::optional<uint32_t> address;
  };
  // Whatever follows the fourth number is ignored, and blanks are skipped before a number but not
  // before a dot. "-0" passes because its value is still 0.
  const Case cases[] = {
      {u"10.0.0.5", 0x0A000005},
      {u"192.168.1.20", 0xC0A80114},
      {u"10.0.0.5xyz", 0x0A000005},
      {u"10.0.0.5.7", 0x0A000005},
      {u" 10. 0.\t0. 5", 0x0A000005},
      {u"010.000.0.255", 0x0A0000FF},
      {u"+1.2.3.4", 0x01020304},
      {u"-0.0.0.0", 0},
      {u"", std::nullopt},
      {u"abc", std::nullopt},
      {u"10.0.0", std::nullopt},
      {u"10.0.0.", std::nullopt},
      {u"10 .0.0.5", std::nullopt},
      {u"10,0,0,5", std::nullopt},
      {u"256.0.0.1", std::nullopt},
      {u"1.2.3.300", std::nullopt},
      {u"-1.2.3.4", std::nullopt},
      {u"99999999999999999999.0.0.0", std::nullopt},
      {u"１.2.3.4", std::nullopt},  // full-width digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wifi::parseIpAddress(c.text), c.address) << platform::utf16ToUtf8(c.text);
  }
}

TEST(IpAddressTest, FormatsMostSignificantByteFirst) {
  // 0xC0, 0xA8, 0x01 and 0x14 are 192, 168, 1 and 20.
  EXPECT_EQ(wifi::formatIpAddress(0xC0A80114), u"192.168.1.20");
  EXPECT_EQ(wifi::formatIpAddress(0), u"0.0.0.0");
  EXPECT_EQ(wifi::formatIpAddress(0xFFFFFFFF), u"255.255.255.255");
}

}  // namespace
