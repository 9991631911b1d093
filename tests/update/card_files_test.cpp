/*
 * Checks how names in the listed form become files on the card, how file contents are digested,
 * and how ver.dat is searched and replaced. The tests look at plain relative paths such as x/y, so
 * a TempCard has to exist before the code under test runs. A name that climbs out of the card is
 * refused by the path check, by the directory creation and by digestFile. Lookups in ver.dat are
 * compared with a plain linear search written here, so the index may work in its own way as long
 * as the answers agree.
 */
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

// Both separators split a name, so ..\a and a/../b are refused alike, while ..a and b.. are
// ordinary components and a lone dot is accepted. The doubled separator in a\\..\b must not hide
// the .. after it, and a colon is refused in a later component as well as in the first.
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
  const auto root = platform::CardDirectory::root();
  ASSERT_TRUE(root);
  const auto created = [&](const char* name) {
    return update::createCardDirectories(*root, name).directory.has_value();
  };
  EXPECT_TRUE(created("x\\y\\z.bin"));
  EXPECT_TRUE(std::filesystem::is_directory("x/y"));
  EXPECT_FALSE(std::filesystem::exists("x/y/z.bin"));
  EXPECT_TRUE(created("x\\y\\z.bin"));  // existing ones count as created
  EXPECT_TRUE(created("top.bin"));
  // A regular file where a folder belongs stops the creation, and metLink stays false because the
  // obstacle is no link.
  card.write("file", "not a directory");
  EXPECT_FALSE(created("file\\z.bin"));
  EXPECT_FALSE(update::createCardDirectories(*root, "file\\z.bin").metLink);
  EXPECT_FALSE(created("..\\z.bin"));
}

TEST(FileDigestTest, KnownVectorsAndBlockBoundaries) {
  TempCard card;
  struct Case {
    std::string contents;
    const char* hex;
  };
  // The last vector has 80 bytes, more than MD5's 64-byte block, so the hash has to carry its
  // state from one block to the next. The hex text is the return value; the raw bytes come back
  // through the second argument.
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
  // Sizes just below, at and above 1024 catch a tail lost or counted twice at a read boundary
  // there. The file is written as dir/big and digested as dir\big, so the listed form of a name
  // has to reach it.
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
  // A fill of 0xAB shows up a write of zeros or of half a digest, which a zeroed buffer could
  // hide.
  digest.fill(0xAB);
  const net::Digest before = digest;
  EXPECT_FALSE(update::digestFile("missing", digest));
  std::filesystem::create_directory("dir");
  EXPECT_FALSE(update::digestFile("dir", digest));
  EXPECT_FALSE(update::digestFile("..\\outside", digest));
  EXPECT_EQ(digest, before);
}

// The search as the records are laid out: from the start, 284 bytes at a
// time, the first whose name equals either name; a short read ends it.
std::optional<net::FileEntry> linearSearch(std::string_view image, std::string_view name, std::string_view base) {
  // The bound asks for a whole record: an image of 300 bytes gives one, and its last 16 bytes are
  // not decoded.
  for (size_t at = 0; at + net::kEntrySize <= image.size(); at += net::kEntrySize) {
    const auto record = net::decodeEntry(reinterpret_cast<const uint8_t*>(image.data()) + at, net::ByteOrder::Little);
    if (record.nameBytes() == name || record.nameBytes() == base) return record;
  }
  return std::nullopt;
}

TEST(VerDatTest, IndexGivesTheAnswersOfTheLinearSearch) {
  TempCard card;
  using testing_support::makeEntry;
  // The tags differ so that the test can tell which of two equal names was found. For other\a.bin
  // only the base name matches, and the answer is the second record, ahead of the third; c.bin
  // matches nothing, since C.BIN differs in case.
  const std::vector records = {
      makeEntry("sys\\a.bin", "1", 1, "t1"),  makeEntry("a.bin", "2", 1, "t2"),
      makeEntry("a.bin", "3", 1, "t3"),       makeEntry("b.bin", "4", 1, "t4"),
      makeEntry("sys\\b.bin", "5", 1, "t5"),  makeEntry("sys\\b.bin", "6", 1, "t6"),
      makeEntry("x\\y\\c.bin", "7", 1, "t7"), makeEntry("C.BIN", "8", 1, "t8"),
  };
  // Behind more records than one read takes, so matches lie past a refill.
  std::vector<net::FileEntry> fillers;
  // At 284 bytes a record, the fillers put the first of the records above 85,200 bytes into the
  // image.
  for (int i = 0; i < 300; ++i) fillers.push_back(makeEntry("filler" + std::to_string(i), "", 1));
  const std::string image =
      testing_support::buildVerDat(fillers) + testing_support::buildVerDat(records) + "partial record";
  card.write("ver.dat", image);
  const char* names[] = {"sys\\a.bin",  "other\\a.bin", "x\\sys\\a.bin", "a.bin", "sys\\b.bin",     "b.bin",
                         "x\\y\\c.bin", "c.bin",        "z\\c.bin",      "A.BIN", "partial record", "missing.bin"};
  std::vector<net::FileEntry> listed;
  for (const char* name : names) listed.push_back(makeEntry(name, "", 1));
  listed.push_back(makeEntry("digest\\only.bin", "", 0));  // never looked up
  listed.push_back(makeEntry("filler299", "", 1));

  const update::VerDatIndex index(listed);
  ASSERT_TRUE(index.isOpen());
  for (const auto& entry : listed) {
    const auto expected = linearSearch(image, entry.nameBytes(), entry.baseName());
    const auto found = index.find(entry.nameBytes(), entry.baseName());
    ASSERT_EQ(found.has_value(), expected.has_value()) << entry.nameBytes();
    if (expected) {
      EXPECT_EQ(found->tag, expected->tag) << entry.nameBytes();
      EXPECT_EQ(found->digest, expected->digest) << entry.nameBytes();
    }
  }
  // Base name before full name in the file: the earlier record wins.
  EXPECT_EQ(index.find("sys\\b.bin", "b.bin")->tag, records[3].tag);
  EXPECT_EQ(index.find("sys\\a.bin", "a.bin")->tag, records[0].tag);

  // Without ver.dat an index can still be constructed; isOpen() is how a caller learns that there
  // is nothing to search.
  std::filesystem::remove("ver.dat");
  EXPECT_FALSE(update::VerDatIndex(listed).isOpen());
}

TEST(VerDatTest, ReplacementLeavesNoTemporaryBehind) {
  TempCard card;
  card.write("ver.dat", "old");
  const auto entry = testing_support::makeEntry("x", "y");
  // The repeated entry must come out as two records, so the writer may not drop duplicates. A
  // count of one in the folder afterwards means that ver.dat alone is left.
  ASSERT_TRUE(update::writeVerDat({entry, entry}));
  EXPECT_EQ(card.read("ver.dat"), testing_support::buildVerDat({entry, entry}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card.root()), {}), 1);
}

}  // namespace
