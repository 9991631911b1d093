#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"

namespace {

TEST(UtfTest, WellFormedUtf8IsRecognisedAndDecoded) {
  struct Case {
    std::string bytes;
    bool wellFormed;
    std::u16string decoded;
  };
  const Case cases[] = {
      {"", true, u""},
      {"abc", true, u"abc"},
      {"\xC3\xA9", true, u"é"},
      {"\xE6\x97\xA5", true, u"日"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"\xEF\xBF\xBD", true, u"\uFFFD"},       // the replacement character itself
      {"\xC0\xAF", false, u"\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", false, u"\uFFFD"},      // a surrogate
      {"\xF4\x90\x80\x80", false, u"\uFFFD"},  // above U+10FFFF
      {"a\xC3", false, u"a\uFFFD"},            // cut short
      {"\xFF"
       "b",
       false, u"\uFFFDb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::isWellFormedUtf8(c.bytes), c.wellFormed) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(platform::utf8ToUtf16(c.bytes), c.decoded) << ::testing::PrintToString(c.bytes);
  }
}

TEST(UtfTest, Utf16EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(platform::utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(platform::utf16ToUtf8(u"é日"), "\xC3\xA9\xE6\x97\xA5");
  const std::u16string lone{u'a', char16_t(0xD800), u'b'};
  EXPECT_EQ(platform::utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
