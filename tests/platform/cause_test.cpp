#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/cause.h"
#include "platform/control_escapes.h"
#include "platform/utf.h"

namespace {

TEST(CauseTest, AddressLosesPasswordQueryAndFragment) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8731/script/update.php", "http://127.0.0.1:8731/script/update.php"},
      {"https://user:secret@host/a/b?sid=42", "https://user@host/a/b"},
      {"http://user@host:80/x#frag", "http://user@host:80/x"},
      {"http://host/x?next=http://u:p@elsewhere/", "http://host/x"},  // an '@' in the query is no user
      {"user:secret@host/path", "user@host/path"},                    // libcurl takes a URL without scheme
      {"http://host/a:b@c", "http://host/a:b@c"},                     // '@' in the path is no user either
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::addressForDisplay(c.url), c.shown) << c.url;
}

TEST(CauseTest, OutsideTextCannotReachTheTerminal) {
  const platform::Cause cause("name\x1b]0;title\x07\r\n", "reason\x7f\xc2\x9b");
  EXPECT_EQ(cause.text(), u"name\\x1B]0;title\\x07\\x0D\\x0A: reason\\x7F\\x9B");
  EXPECT_EQ(platform::escapeControlsToUtf16("\xff\xe6\x97\xa5 ok"), u"\uFFFD日 ok");
}

TEST(CauseTest, JoinsObjectAndReason) {
  EXPECT_EQ(platform::Cause("a", "b").text(), u"a: b");
  EXPECT_EQ(platform::Cause("", "b").text(), u"b");
  EXPECT_EQ(platform::Cause("a", "").text(), u"a");
  EXPECT_TRUE(platform::Cause().empty());
  EXPECT_EQ(platform::Cause::fileError("maps/a.bin", ENOENT).text(),
            u"maps/a.bin: " + platform::utf8ToUtf16(platform::errorText(ENOENT)));
  EXPECT_FALSE(platform::errorText(ENOENT).empty());
}

}  // namespace
