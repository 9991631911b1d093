/*
 * Checks how the serial number and password are read from and written to pass.ini. One test parses
 * byte strings directly, without a card; the others go through the file in a temporary card.
 * Fields are filled beforehand where a test must show that the reader left them alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_card.h"
#include "update/pass_ini.h"

namespace {

struct Case {
  const char* what;
  std::string bytes;
  std::u16string serial;
  std::u16string password;
};

TEST(PassIniTest, ReaderTakesTheBoundedValuesOfTwoKeyedLines) {
  // The two long rows show that a first line is cut after 99 bytes. "serial=1" and 91 x's make
  // exactly 99, so "pass=pw" is read as the second line. With 120 x's the remaining 29 become the
  // second line, and the real pass line, now third, is not looked at.
  const Case cases[] = {
      {"CR CR LF line ends", "serial=123456789\r\r\npass=abc\r\r\n", u"123456789", u"abc"},
      {"ten digits are cut to nine", "serial=1234567890\r\r\npass=abc\r\r\n", u"123456789", u"abc"},
      {"LF line ends", "serial=42\npass=pw\n", u"42", u"pw"},
      {"no final line end", "serial=42\npass=pw", u"42", u"pw"},
      {"empty serial", "serial=\npass=pw\n", u"", u"pw"},
      {"password cut to 19 bytes", "serial=1\npass=abcdefghijklmnopqrstuvwxyz\n", u"1", u"abcdefghijklmnopqrs"},
      {"keys in the wrong order", "pass=pw\nserial=42\n", u"keep", u"keep"},
      {"other keys", "Serial=42\nPASS=pw\n", u"keep", u"keep"},
      {"first line without key still lets the second count", "id=1\npass=pw\n", u"keep", u"pw"},
      {"long first line: remainder is the second line", "serial=1" + std::string(91, 'x') + "pass=pw\n", u"1xxxxxxxx",
       u"pw"},
      {"long first line without pass in its remainder", "serial=1" + std::string(120, 'x') + "\npass=pw\n",
       u"1xxxxxxxx", u"keep"},
      {"UTF-8 values", "serial=\xE6\x97\xA5\npass=\xC3\xA9t\xC3\xA9\n", u"日", u"été"},
  };
  for (const Case& c : cases) {
    // "keep" tells a field that was not touched from one set to empty: "serial=" gives an empty
    // serial, while "Serial=42" leaves "keep".
    update::Credentials credentials{u"keep", u"keep"};
    update::parsePassIni(c.bytes, credentials);
    EXPECT_EQ(credentials.serialNumber, c.serial) << c.what;
    EXPECT_EQ(credentials.password, c.password) << c.what;
  }
}

TEST(PassIniTest, WrittenFileHasCrCrLfLinesAndReadsBack) {
  testing_support::TempCard card;
  ASSERT_TRUE(update::writePassIni(u"123456789", u"sécret"));
  // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
  // the c of "cret" is one.
  EXPECT_EQ(card.read("pass.ini"),
            "serial=123456789\r\r\npass=s\xC3\xA9"
            "cret\r\r\n");
  update::Credentials credentials;
  update::readPassIni(credentials);
  EXPECT_EQ(credentials.serialNumber, u"123456789");
  EXPECT_EQ(credentials.password, u"sécret");
}

TEST(PassIniTest, MissingFileLeavesTheFieldsAlone) {
  testing_support::TempCard card;
  update::Credentials credentials{u"typed", u"pw"};
  // The new card has no pass.ini, so values already typed must survive the read.
  update::readPassIni(credentials);
  EXPECT_EQ(credentials.serialNumber, u"typed");
  EXPECT_EQ(credentials.password, u"pw");
}

}  // namespace
