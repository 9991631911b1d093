#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/file_lists.h"
#include "tests/support/temp_card.h"
#include "update/card_paths.h"
#include "update/file_digest.h"
#include "update/ver_dat.h"

namespace {

using testing_support::TempCard;

TEST(CardPathsTest, OnlyNamesBelowTheCardRootAreAccepted) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {"a.bin", true},   {"dir\\a.bin", true}, {"dir/a.bin", true},   {"..a\\b..", true},
      {"a\\.\\b", true}, {"", false},          {"\\a", false},        {"/a", false},
      {"..", false},     {"..\\a", false},     {"a\\..", false},      {"a\\..\\b", false},
      {"a/../b", false}, {"C:a", false},       {"dir\\c:\\a", false}, {"a\\\\..\\b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(update::isCardRelativeName(c.name), c.accepted) << c.name;
  EXPECT_EQ(update::cardPath("dir\\sub\\a.bin")->string(), "dir/sub/a.bin");
  EXPECT_FALSE(update::cardPath("..\\a").has_value());
}

TEST(CardPathsTest, DirectoriesOfANameAreCreatedButNotTheFileItself) {
  TempCard card;
  EXPECT_TRUE(update::createCardDirectories("x\\y\\z.bin"));
  EXPECT_TRUE(std::filesystem::is_directory("x/y"));
  EXPECT_FALSE(std::filesystem::exists("x/y/z.bin"));
  EXPECT_TRUE(update::createCardDirectories("x\\y\\z.bin"));  // existing ones count as created
  EXPECT_TRUE(update::createCardDirectories("top.bin"));
  card.write("file", "not a directory");
  EXPECT_FALSE(update::createCardDirectories("file\\z.bin"));
}

TEST(FileDigestTest, KnownVectorsAndBlockBoundaries) {
  TempCard card;
  struct Case {
    std::string contents;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    card.write("f", c.contents);
    net::Digest digest{};
    EXPECT_EQ(update::digestFile("f", digest), std::optional<std::string>(c.hex));
  }
  for (size_t size : {1023u, 1024u, 1025u, 4096u}) {
    std::string contents(size, '\0');
    for (size_t i = 0; i < size; ++i) contents[i] = static_cast<char>(i * 7);
    card.write("dir/big", contents);
    net::Digest digest{};
    ASSERT_TRUE(update::digestFile("dir\\big", digest));
    EXPECT_EQ(digest, testing_support::md5(contents)) << size;
  }
}

TEST(FileDigestTest, FailureLeavesTheBufferAlone) {
  TempCard card;
  net::Digest digest;
  digest.fill(0xAB);
  const net::Digest before = digest;
  EXPECT_FALSE(update::digestFile("missing", digest));
  std::filesystem::create_directory("dir");
  EXPECT_FALSE(update::digestFile("dir", digest));
  EXPECT_FALSE(update::digestFile("..\\outside", digest));
  EXPECT_EQ(digest, before);
}

TEST(VerDatTest, FirstRecordByFullOrBaseNameWinsAndShortRecordsEndTheSearch) {
  TempCard card;
  const auto a = testing_support::makeEntry("sys\\a.bin", "1", 1, "t1");
  const auto b = testing_support::makeEntry("a.bin", "2", 1, "t2");
  card.write("ver.dat", testing_support::buildVerDat({a, b}) + "partial record");
  update::VerDatReader reader;
  ASSERT_TRUE(reader.isOpen());
  EXPECT_EQ(reader.find("sys\\a.bin", "a.bin")->tag, a.tag);
  EXPECT_EQ(reader.find("other\\a.bin", "a.bin")->tag, b.tag);
  EXPECT_EQ(reader.find("x\\sys\\a.bin", "a.bin")->tag, b.tag);
  EXPECT_FALSE(reader.find("partial record", "partial record").has_value());
  EXPECT_FALSE(reader.find("A.BIN", "A.BIN").has_value());
}

TEST(VerDatTest, ReplacementLeavesNoTemporaryBehind) {
  TempCard card;
  card.write("ver.dat", "old");
  const auto entry = testing_support::makeEntry("x", "y");
  ASSERT_TRUE(update::writeVerDat({entry, entry}));
  EXPECT_EQ(card.read("ver.dat"), testing_support::buildVerDat({entry, entry}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card.root()), {}), 1);
}

}  // namespace
