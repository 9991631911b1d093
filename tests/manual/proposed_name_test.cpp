// The name the save dialog proposes, from the server's reply.

#include <gtest/gtest.h>

#include <string>

#include "manual/manual_reply.h"

namespace {

struct NameCase {
  const char* reply;
  std::u16string name;
};

TEST(ProposedNameTest, IsTheTailAfterTheLastSlashWithThreeCharactersAfterIt) {
  const NameCase cases[] = {
      {"PDF AT: http://example.com/docs/2026/Manual_EN.pdf", u"Manual_EN.pdf"},
      // A tail of one or two characters belongs to the name before it.
      {"PDF AT: http://example.com/docs/ab", u"docs/ab"},
      {"PDF AT: http://example.com/docs/x/", u"docs/x/"},
      {"PDF AT: http://example.com/m.p", u"m.p"},
      {"PDF AT: http://h/取扱説明書.pdf", u"取扱説明書.pdf"},
      // The host is the name when nothing follows it.
      {"PDF AT: http://example.com", u"example.com"},
      // No slash at all: the whole reply.
      {"no slash", u"no slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(manual::proposedFileName(c.reply), c.name) << c.reply;
}

TEST(ProposedNameTest, LongNamesAreCutAt99UnitsWithoutSplittingACharacter) {
  const std::string reply = "PDF AT: http://h/" + std::string(150, 'a');
  EXPECT_EQ(manual::proposedFileName(reply), std::u16string(99, u'a'));

  // U+1F4D8 takes two units: as units 99 and 100 it goes whole, as units
  // 98 and 99 it stays.
  const std::string book = "\xF0\x9F\x93\x98";
  const std::u16string cut = manual::proposedFileName("PDF AT: http://h/" + std::string(98, 'b') + book + "x.pdf");
  EXPECT_EQ(cut, std::u16string(98, u'b'));
  const std::u16string kept = manual::proposedFileName("PDF AT: http://h/" + std::string(97, 'b') + book + "x");
  EXPECT_EQ(kept, std::u16string(97, u'b') + u"\U0001F4D8");
}

TEST(ProposedNameTest, OnlyTheFullPrefixNamesAPdf) {
  EXPECT_TRUE(manual::namesPdf("PDF AT: http://h/a.pdf"));
  EXPECT_TRUE(manual::namesPdf("PDF AT: http://"));
  EXPECT_FALSE(manual::namesPdf("PDF AT: https://h/a.pdf"));
  EXPECT_FALSE(manual::namesPdf("pdf at: http://h/a.pdf"));
  EXPECT_FALSE(manual::namesPdf("PDF AT: http:/"));
  EXPECT_FALSE(manual::namesPdf(""));
}

}  // namespace
