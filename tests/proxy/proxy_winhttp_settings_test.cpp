#include "net/proxy_winhttp_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_wine_registry.h"
#include "tests/proxy/wine_registry_text.h"
#include "tests/support/temp_card.h"

namespace {

using testing_support::wineHex;
using testing_support::wineSystemReg;
using testing_support::winHttpBlob;

constexpr uint32_t kDirect = 1;
constexpr uint32_t kProxy = 2;
constexpr std::string_view kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The bypass list that Windows writes after the proxy text: its length, then
// the text.
std::string bypass(const std::string& list) {
  std::string field(4, '\0');
  field[0] = static_cast<char>(list.size());
  return field + list;
}

TEST(WinHttpSettingsBlob, YieldsTheProxyOnlyWhenEveryRequirementHolds) {
  const std::string proxy = "127.0.0.1:3128";
  const uint32_t length = static_cast<uint32_t>(proxy.size());
  const std::string long1023(1023, 'p');
  const std::string long1024(1024, 'p');
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    std::u16string expected;
  };
  auto cut = [](std::vector<uint8_t> blob, size_t size) {
    blob.resize(size);
    return blob;
  };
  const Case cases[] = {
      {"proxy with bypass list", winHttpBlob(24, 0, kDirect | kProxy, length, proxy + bypass("<local>")),
       u"127.0.0.1:3128"},
      {"other flag bits do not matter", winHttpBlob(24, 0, 0xFFFFFFFF, length, proxy + bypass("")), u"127.0.0.1:3128"},
      {"proxy flag clear, text present", winHttpBlob(24, 0, kDirect, length, proxy + bypass("")), u""},
      {"header of the 64-bit view read from a 32-bit process", winHttpBlob(40, 0, kProxy, length, proxy + bypass("")),
       u""},
      {"second header not zero", winHttpBlob(24, 1, kProxy, length, proxy + bypass("")), u""},
      {"L = 1023 in a long enough blob", winHttpBlob(24, 0, kProxy, 1023, long1023 + bypass("")),
       std::u16string(1023, u'p')},
      {"L = 1024", winHttpBlob(24, 0, kProxy, 1024, long1024 + bypass("")), u""},
      {"blob ends exactly behind the text", winHttpBlob(24, 0, kProxy, length, proxy), u"127.0.0.1:3128"},
      {"blob ends inside the text", cut(winHttpBlob(24, 0, kProxy, length, proxy), 16 + length - 1), u""},
      {"length far beyond the blob", winHttpBlob(24, 0, kProxy, 0xFFFFFFFF, proxy), u""},
      {"exactly 20 bytes", winHttpBlob(24, 0, kProxy, 4, "h:80"), u"h:80"},
      {"under 20 bytes though the text fits", winHttpBlob(24, 0, kProxy, 2, "h:"), u""},
      {"only the headers", cut(winHttpBlob(24, 0, kProxy, 0, ""), 12), u""},
      {"empty blob", {}, u""},
      {"empty proxy text", winHttpBlob(24, 0, kProxy, 0, bypass("")), u""},
      {"each byte one unit of the same value",
       winHttpBlob(24, 0, kProxy, 6,
                   "\xE9t\x80:\xFF"
                   "1" +
                       bypass("")),
       std::u16string{u'\u00E9', u't', u'\u0080', u':', u'\u00FF', u'1'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net::proxyFromWinHttpSettings(c.blob), c.expected);
  }
}

TEST(WineRegistryFile, FindsOnlyABinaryValueOfTheExactKey) {
  static constexpr char kGarbage[] = "\x00\xff[\"\\\n\\\\]\"=hex:\x01\x02\n[\"\"]\\";
  const std::vector<uint8_t> blob = winHttpBlob(24, 0, kProxy, 4, "h:80" + bypass("<local>"));
  const std::string value = "\"WinHttpSettings\"=" + wineHex(blob, 8);
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::vector<uint8_t>> expected;
  };
  const Case cases[] = {
      {"value continued over several lines", wineSystemReg(value), blob},
      {"one line, Windows line ends",
       [&] {
         std::string text;
         for (const char c : wineSystemReg("\"WinHttpSettings\"=" + wineHex(blob, 1000))) {
           if (c == '\n') text += '\r';
           text += c;
         }
         return text;
       }(),
       blob},
      {"key and value names in another case",
       "[software\\\\microsoft\\\\windows\\\\currentversion\\\\internet settings\\\\CONNECTIONS] "
       "1\n"
       "\"winhttpsettings\"=" +
           wineHex(blob),
       blob},
      {"binary type given by number", wineSystemReg("\"WinHttpSettings\"=hex(3):18,00"),
       std::vector<uint8_t>{0x18, 0x00}},
      {"empty binary value", wineSystemReg("\"WinHttpSettings\"=hex:"), std::vector<uint8_t>{}},
      {"key missing (only its parent holds the value)",
       "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Internet Settings] 1\n" + value, std::nullopt},
      {"key only below the 32-bit view",
       "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Internet "
       "Settings\\\\Connections] 1\n" +
           value,
       std::nullopt},
      {"a subkey of the key",
       testing_support::kConnectionsKeyLine.substr(0, testing_support::kConnectionsKeyLine.find(']')) + "\\\\Sub] 1\n" +
           value,
       std::nullopt},
      {"value missing", wineSystemReg("\"ProxyEnable\"=dword:00000001"), std::nullopt},
      {"value in a later key", wineSystemReg("") + value, std::nullopt},
      {"dword type", wineSystemReg("\"WinHttpSettings\"=dword:00000018"), std::nullopt},
      {"string type", wineSystemReg("\"WinHttpSettings\"=\"h:80\""), std::nullopt},
      {"other hex type", wineSystemReg("\"WinHttpSettings\"=hex(7):68,00,00,00"), std::nullopt},
      {"not a hex digit", wineSystemReg("\"WinHttpSettings\"=hex:18,0g"), std::nullopt},
      {"three digits in one byte", wineSystemReg("\"WinHttpSettings\"=hex:180,00"), std::nullopt},
      {"empty item", wineSystemReg("\"WinHttpSettings\"=hex:18,,00"), std::nullopt},
      {"trailing comma at the end of the file",
       testing_support::kConnectionsKeyLine + "\n\"WinHttpSettings\"=hex:18,\\", std::nullopt},
      {"no equals sign", wineSystemReg("\"WinHttpSettings\" hex:18"), std::nullopt},
      {"unterminated key name", "[Software\\\\Microsoft\n" + value, std::nullopt},
      {"unterminated value name", testing_support::kConnectionsKeyLine + "\n\"WinHttpSettings=hex:18", std::nullopt},
      {"binary garbage", std::string(kGarbage, sizeof kGarbage - 1), std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net::findWineRegistryBinary(c.file, kKey, "WinHttpSettings", 4096), c.expected);
  }
}

TEST(WineRegistryFile, KeepsOnlyTheFirstBytesOfALongValue) {
  const std::vector<uint8_t> bytes(5000, 0xAB);
  const auto found =
      net::findWineRegistryBinary(wineSystemReg("\"WinHttpSettings\"=" + wineHex(bytes)), kKey, "WinHttpSettings", 100);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<uint8_t>(100, 0xAB));
}

class WinHttpSettingsSource : public ::testing::Test {
 protected:
  std::filesystem::path writeSystemReg(const std::string& text) {
    card.write("prefix/system.reg", text);
    return card.root() / "prefix" / "system.reg";
  }
  testing_support::TempCard card;
};

TEST_F(WinHttpSettingsSource, ReadsTheProxyFromTheRegistryFile) {
  const std::string long1023(1023, 'q');
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    std::u16string expected;
  };
  const Case cases[] = {
      {"host and port", winHttpBlob(24, 0, kDirect | kProxy, 10, "proxy:8080" + bypass("<local>")), u"proxy:8080"},
      // Only the start of a long value is kept: the size checks must still
      // see the whole text as present.
      {"L = 1023 with a long bypass list",
       winHttpBlob(24, 0, kProxy, 1023, long1023 + bypass("") + std::string(6000, 'b')), std::u16string(1023, u'q')},
      {"flag clear", winHttpBlob(24, 0, kDirect, 10, "proxy:8080" + bypass("")), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = writeSystemReg(wineSystemReg("\"WinHttpSettings\"=" + wineHex(c.blob)));
    EXPECT_EQ(net::winHttpSettingsProxy(path), c.expected);
  }
}

TEST_F(WinHttpSettingsSource, NamesNoProxyWithoutAReadableFile) {
  EXPECT_EQ(net::winHttpSettingsProxy(card.root() / "missing" / "system.reg"), u"");
  std::filesystem::create_directories(card.root() / "dir.reg");
  EXPECT_EQ(net::winHttpSettingsProxy(card.root() / "dir.reg"), u"");
}

TEST(WineSystemRegistryPath, PrefersWinePrefixThenTheDefaultPrefixInHome) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {{{"WINEPREFIX", "/opt/prefix"}, {"HOME", "/home/u"}}, "/opt/prefix/system.reg"},
      {{{"WINEPREFIX", ""}, {"HOME", "/home/u"}}, "/home/u/.wine/system.reg"},
      {{{"HOME", "/home/u"}}, "/home/u/.wine/system.reg"},
      {{{"WINEPREFIX", ""}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(net::wineSystemRegistryPath(lookup), c.expected);
  }
}

}  // namespace
