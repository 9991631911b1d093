// The settings file byte for byte, loading with its check value, cleaning,
// the reset record, saving and the MAC file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_card.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wifi_card.h"
#include "wifi/wifi_settings_file.h"

namespace {

using namespace wifi;
using testing_support::field;
using testing_support::sampleRecord;
using testing_support::settingsFileBytes;

// Starts at the highest byte and shifts the others in below it, so 14 01 A8 C0 gives 0xC0A80114.
// The cast keeps bytes from 0x80 up from being sign-extended. The caller must make sure that four
// bytes exist at the offset.
uint32_t littleEndianAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return value;
}

TEST(WiFiSettingsFileTest, RecordLiesInTheFileByteForByte) {
  const std::string file = settingsFileBytes(sampleRecord());
  ASSERT_EQ(file.size(), kSettingsFileSize);
  // The numbers take 4 bytes and the text fields 64 each: mode at 0, standalone SSID at 4,
  // password at 68 and security at 132, then the client's at 136, 200 and 264, its address mode at
  // 268 and address at 272. A field moved or resized would make existing cards unreadable.
  EXPECT_EQ(littleEndianAt(file, 0), 1u);
  // Encoding keeps what lies behind the terminator: 10 characters, the zero and 8 old bytes make
  // 19.
  EXPECT_EQ(file.substr(4, 19), std::string("Field unit\0old name", 19));
  EXPECT_EQ(file.substr(68, 9), std::string("stand-pw\0", 9));
  EXPECT_EQ(littleEndianAt(file, 132), 1u);
  EXPECT_EQ(file.substr(136, 9), std::string("Workshop\0", 9));
  EXPECT_EQ(file.substr(200, 9), std::string("p\xE4sswort\0", 9));
  EXPECT_EQ(littleEndianAt(file, 264), 3u);
  EXPECT_EQ(littleEndianAt(file, 268), 1u);
  EXPECT_EQ(file.substr(272, 4), "\x14\x01\xA8\xC0");  // 192.168.1.20 as 20 1 168 192
  EXPECT_EQ(file.substr(276, 4), "\xDE\xAD\xBE\xEF");

  // djb2 over the first 280 bytes, written little-endian after them.
  uint32_t hash = 5381;
  // The sum wraps at 32 bits, and bytes count as unsigned whatever the sign of char.
  for (size_t i = 0; i < kRecordSize; ++i) hash = hash * 33 + static_cast<uint8_t>(file[i]);
  EXPECT_EQ(littleEndianAt(file, 280), hash);
}

TEST(WiFiSettingsFileTest, LoadingChecksLengthAndCheckValue) {
  const std::string good = settingsFileBytes(sampleRecord());
  std::string changed = good;
  // Byte 150 lies in the client SSID. The length stays right, so only the check value can tell.
  changed[150] ^= 0x01;
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file at all
    LoadResult result;
  };
  // The length decides first: below 280 bytes the record is short, from 280 to 283 the check value
  // is missing or cut, and from 284 on it is compared.
  const Case cases[] = {
      {"284 bytes with a matching check value", good, kLoaded},
      {"bytes after the check value are ignored", good + "trailing", kLoaded},
      {"one record byte changed", changed, kCheckMismatch},
      {"280 bytes, no check value", good.substr(0, 280), kNoCheckValue},
      {"check value cut short", good.substr(0, 282), kNoCheckValue},
      {"short record", good.substr(0, 279), kRecordShort},
      {"empty file", std::string(), kRecordShort},
      {"no file", std::nullopt, kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new card for each row, so that the row without a file does not find the one before it.
    testing_support::TempCard card;
    std::filesystem::create_directory("wifi");
    if (c.file) card.write(kSettingsFileName, *c.file);

    WiFiSettingsRecord record;
    EXPECT_EQ(loadOrReset(record, "123456789"), c.result);
    // A failed load still leaves a usable record, the reset one, with none of the damaged file's
    // bytes in it.
    EXPECT_EQ(record, c.result == kLoaded ? sampleRecord() : resetRecord("123456789"));
  }
}

TEST(WiFiSettingsFileTest, LoadingCutsTextFieldsAtTheirFirstLineEnd) {
  struct Case {
    const char* what;
    TextField stored;
    TextField loaded;
  };
  TextField full;
  full.fill('a');
  // Only the first CR or LF is replaced, by a zero, and the bytes behind it stay. "Office\r\n"
  // thus keeps its LF after the new terminator, which the second argument of field spells out.
  const Case cases[] = {
      {"CR LF before the zero", field("Office\r\n"), field("Office", "\n")},
      {"LF at the start", field("\nOffice"), field("", "Office")},
      {"lone CR in the middle", field("Off\rice"), field("Off", "ice")},
      {"64 bytes, no terminator", full, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard card;
    WiFiSettingsRecord stored;
    // The same text goes into all four fields, so a field left out of the cleaning would show.
    stored.standaloneSsid = stored.standalonePassword = stored.clientSsid = stored.clientPassword = c.stored;
    card.write(kSettingsFileName, settingsFileBytes(stored));

    WiFiSettingsRecord record;
    ASSERT_EQ(loadOrReset(record, ""), kLoaded);
    for (const TextField* loaded :
         {&record.standaloneSsid, &record.standalonePassword, &record.clientSsid, &record.clientPassword}) {
      EXPECT_EQ(*loaded, c.loaded);
    }
  }
}

TEST(WiFiSettingsFileTest, CleaningLooksOnlyWithinEachField) {
  // A full SSID runs straight into the password field; the password's line
  // feed must not cut the SSID.
  WiFiSettingsRecord record;
  record.standaloneSsid.fill('s');
  record.standalonePassword = field("\npw");
  const TextField ssid = record.standaloneSsid;
  cleanTextFields(record);
  EXPECT_EQ(record.standaloneSsid, ssid);
  // With no terminator the text ends at the field's 64 bytes instead of running on into the
  // password.
  EXPECT_EQ(textOf(record.standaloneSsid), std::u16string(64, u's'));
  EXPECT_EQ(textOf(record.standalonePassword), u"");
}

TEST(WiFiSettingsFileTest, ResetRecordNamesTheStandaloneNetworkAfterTheSerial) {
  struct Case {
    std::u16string serial;
    std::string ssid;
  };
  // At most 20 characters of the serial are used, so A to T remain of the alphabet. A character
  // that does not fit in one byte becomes a question mark, where storeText would refuse the whole
  // text.
  const Case cases[] = {
      {u"123456789", "KVL-X-123456789"},
      {u"", "KVL-X-"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "KVL-X-ABCDEFGHIJKLMNOPQRST"},
      {u"12日4", "KVL-X-12?4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid);
    WiFiSettingsRecord expected;  // every other byte zero
    expected.standaloneSsid = field(c.ssid);
    EXPECT_EQ(resetRecord(serialForReset(c.serial)), expected);
  }
}

TEST(WiFiSettingsFileTest, StoredTextsAreSingleByteAndAtMost64Long) {
  TextField stored = field("previous", "junk");
  EXPECT_TRUE(storeText(stored, u"caf\u00E9"));
  // The shorter text leaves nothing of "previous" or "junk" behind it: the rest of the field is
  // cleared.
  EXPECT_EQ(stored, field("caf\xE9"));

  EXPECT_TRUE(storeText(stored, std::u16string(64, u'x')));
  EXPECT_EQ(textOf(stored), std::u16string(64, u'x'));
  // Too long a text is cut, not refused, and at 64 characters the field has no terminator.
  EXPECT_TRUE(storeText(stored, std::u16string(70, u'y')));
  EXPECT_EQ(textOf(stored), std::u16string(64, u'y'));

  // Past the 64th character nothing is stored, so nothing there is refused.
  EXPECT_TRUE(storeText(stored, std::u16string(64, u'z') + u"日"));
  // One character that does not fit refuses the whole text, and the field keeps its earlier
  // content, as the next line shows.
  EXPECT_FALSE(storeText(stored, u"Büro 日本"));
  EXPECT_EQ(textOf(stored), std::u16string(64, u'z'));
}

TEST(WiFiSettingsFileTest, SaveThenLoadGivesBackTheSameBytes) {
  testing_support::TempCard card;
  std::filesystem::create_directory("wifi");
  EXPECT_EQ(saveSettings(sampleRecord()), kSaved);
  EXPECT_EQ(card.read(kSettingsFileName), settingsFileBytes(sampleRecord()));

  WiFiSettingsRecord loaded;
  ASSERT_EQ(loadSettings(loaded), kLoaded);
  EXPECT_EQ(encodeRecord(loaded), encodeRecord(sampleRecord()));
  // The default-constructed iterator is the end, so this counts the entries: the settings file
  // alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("wifi"), {}), 1) << "a temporary file was left";
}

// A new card has no wifi folder yet: the save makes it. What stands in the
// folder's place is never written through.
TEST(WiFiSettingsFileTest, SaveMakesAMissingWiFiFolderButNeverWritesThroughAnotherEntry) {
  {
    testing_support::TempCard card;
    EXPECT_EQ(saveSettings(sampleRecord()), kSaved);
    EXPECT_EQ(card.read(kSettingsFileName), settingsFileBytes(sampleRecord()));
  }
  {
    testing_support::TempCard card;
    card.write("wifi", "a file of that name");
    EXPECT_EQ(saveSettings(sampleRecord()), kCannotCreate);
    EXPECT_EQ(card.read("wifi"), "a file of that name");
  }
  {
    testing_support::TempCard card;
    testing_support::TempFolder elsewhere("meridax-elsewhere");
    // The link leads to a real folder that could be written to, yet the save must refuse it and
    // leave that folder empty.
    std::filesystem::create_directory_symlink(elsewhere.root(), "wifi");
    EXPECT_EQ(saveSettings(sampleRecord()), kCannotCreate);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.root()));
  }
}

// Lets the process write at most `bytes` into any file, so that a real write
// fails part-way, as on a full card; root ignores permission bits but not
// this limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // By default this signal ends the process. Ignored, it lets the write fail with EFBIG instead,
    // so this must come before the limit is lowered.
    m_savedHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    // Only the soft limit goes down. The hard one stays, since a process without privileges could
    // not raise it again.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal gets its old handler back, so a low limit never meets
    // the default action.
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_savedHandler);
  }

 private:
  rlimit m_saved{};
  sighandler_t m_savedHandler;
};

TEST(WiFiSettingsFileTest, FailedSaveLeavesTheOldFileWhole) {
  struct Case {
    rlim_t limit;
    SaveResult result;
  };
  // 100 bytes stop the write inside the 280-byte record; 280 let the record through and stop the
  // check value behind it.
  for (const Case& c : {Case{100, kRecordWriteFailed}, Case{kRecordSize, kCheckWriteFailed}}) {
    SCOPED_TRACE(c.limit);
    testing_support::TempCard card;
    const std::string old = settingsFileBytes(resetRecord("42"));
    // Must happen before the limit applies, as this file's 284 bytes would not fit under it
    // either.
    card.write(kSettingsFileName, old);
    platform::Cause cause;
    {
      // Covers the save alone; the reads and checks below run without it.
      FileSizeLimit limit(c.limit);
      EXPECT_EQ(saveSettings(sampleRecord(), &cause), c.result);
    }
    // The cause names the settings file, whatever file the bytes were going into when the write
    // failed.
    EXPECT_EQ(cause, platform::Cause::fileError(kSettingsFileName, EFBIG));
    EXPECT_EQ(card.read(kSettingsFileName), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("wifi"), {}), 1) << "a temporary file was left";
  }
}

TEST(WiFiSettingsFileTest, MacAddressIsTheFirstLineUpTo19Characters) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::u16string mac;
  };
  // The line end is not part of the address and does not count towards the 19 characters. Bytes
  // from 0x80 up become the characters of the same number. A missing file, an empty one and an
  // empty first line all give empty text, so a caller cannot tell them apart.
  const Case cases[] = {
      {"CR LF line end", "00:1A:2B:3C:4D:5E\r\nsecond\r\n", u"00:1A:2B:3C:4D:5E"},
      {"LF line end", "00-1A-2B-3C-4D-5E\n", u"00-1A-2B-3C-4D-5E"},
      {"no line end", "001A2B3C4D5E", u"001A2B3C4D5E"},
      {"long line cut", "0123456789ABCDEFGHIJKLMN\n", u"0123456789ABCDEFGHI"},
      {"19 characters and CR LF", "0123456789ABCDEFGHI\r\n", u"0123456789ABCDEFGHI"},
      {"bytes as characters", "\xE9\xFF:01\n", u"\u00E9\u00FF:01"},
      {"empty first line", "\nAA:BB\n", u""},
      {"empty file", "", u""},
      {"no file", std::nullopt, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard card;
    std::filesystem::create_directory("wifi");
    if (c.file) card.write(kMacFileName, *c.file);
    EXPECT_EQ(readMacAddress(), c.mac);
  }
}

}  // namespace
