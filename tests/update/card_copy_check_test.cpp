// The currency check walks the list with the last folder kept open; its
// answers must be those of a fresh walk from the card root for every entry.

#include "update/card_copy_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/file_lists.h"
#include "tests/support/temp_card.h"

namespace {

namespace fs = std::filesystem;
using testing_support::makeEntry;
using testing_support::TempCard;

TEST(CardCopyCheck, AnswersInListOrderAsAFreshWalkWould) {
  TempCard card;
  card.write("a/1.map", "one");
  card.write("a/2.map", "two");
  card.write("b/1.map", "bee");
  card.write("top.bin", "top");
  card.write(card.outside() / "1.map", "one");
  fs::create_symlink("a", "alias");           // a link where a folder belongs
  fs::create_symlink(card.outside(), "off");  // one that leads off the card
  fs::create_symlink("1.map", "a/link.map");  // a link where a file belongs
  fs::create_directories("a/sub");            // a folder where a file belongs
  struct Case {
    const char* name;
    const char* contents;  // as listed
    bool current;
  };
  const Case cases[] = {
      {"a\\1.map", "one", true},      {"a\\2.map", "two", true},     {"a\\2.map", "other", false},
      {"alias\\1.map", "one", false}, {"a\\link.map", "one", false}, {"a\\sub", "", false},
      {"b\\1.map", "bee", true},      {"off\\1.map", "one", false},  {"a\\1.map", "one", true},
      {"top.bin", "top", true},       {"a\\none.map", "x", false},   {"gone\\1.map", "one", false},
      {"a\\2.map", "two", true},
  };
  const update::VerDatIndex verDat({});  // entries of check mode 0 never ask it
  update::CardCopyCheck check(verDat);
  for (const Case& c : cases) {
    net::FileEntry entry = makeEntry(c.name, c.contents);
    EXPECT_EQ(check.isCurrent(entry), c.current) << c.name << " listed as " << c.contents;
  }
}

TEST(CardCopyCheck, SeesWhatWasWrittenBetweenTwoChecks) {
  TempCard card;
  card.write("a/1.map", "one");
  card.write("a/2.map", "old");
  const update::VerDatIndex verDat({});  // entries of check mode 0 never ask it
  update::CardCopyCheck check(verDat);
  const auto isCurrent = [&check](const char* name, const char* contents) {
    net::FileEntry entry = makeEntry(name, contents);
    return check.isCurrent(entry);
  };
  EXPECT_TRUE(isCurrent("a\\1.map", "one"));
  EXPECT_FALSE(isCurrent("a\\2.map", "new"));
  // As a download puts a file in place: a temporary renamed over the old one
  // in the folder the check keeps open.
  card.write("a/2.tmp", "new");
  fs::rename("a/2.tmp", "a/2.map");
  EXPECT_TRUE(isCurrent("a\\2.map", "new"));

  // A folder found missing is made by a download before the next entry.
  EXPECT_FALSE(isCurrent("m\\x.map", "x"));
  card.write("m/x.map", "x");
  EXPECT_TRUE(isCurrent("m\\x.map", "x"));
}

}  // namespace
