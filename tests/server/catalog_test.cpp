// Reading the catalog directory into list entries.

#include "server/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server_test_files.h"
#include "tests/support/file_lists.h"

namespace server {
namespace {

using server_test::ScratchDir;
using testing_support::md5;

struct Warnings {
  std::vector<std::string> lines;
  WarningSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  bool mention(const std::string& what) const {
    for (const auto& line : lines) {
      if (line.find(what) != std::string::npos) return true;
    }
    return false;
  }
};

std::vector<std::string> namesOf(const CatalogSnapshot& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.emplace_back(file.entry.nameBytes());
  return names;
}

TEST(ServerCatalog, ListsEveryFileSortedWithBackslashesAndDigests) {
  ScratchDir dir;
  // RFC 1321's own test values, so the digest is checked against more than
  // our own arithmetic.
  dir.write("zz.dat", "The quick brown fox jumps over the lazy dog");
  dir.write("sys/fonts/a.fnt", "a");
  dir.write("sys/app.bin", "message digest");
  dir.write("readme.txt", "abc");
  dir.write("Readme.txt", "abc");  // upper case sorts first (byte order)
  Warnings warnings;
  Catalog catalog(dir.root(), {}, warnings.sink());

  const auto files = catalog.scan();
  ASSERT_EQ(namesOf(*files),
            (std::vector<std::string>{"Readme.txt", "readme.txt", "sys\\app.bin", "sys\\fonts\\a.fnt", "zz.dat"}));
  struct Expected {
    uint32_t size;
    const char* md5;
  };
  const Expected expected[] = {
      {3, "900150983cd24fb0d6963f7d28e17f72"},  {3, "900150983cd24fb0d6963f7d28e17f72"},
      {14, "f96b697d7cb7938d525a2f31aaf161d0"}, {1, "0cc175b9c0f1b6a831c399e269772661"},
      {43, "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (size_t i = 0; i < files->size(); ++i) {
    const auto& entry = (*files)[i].entry;
    EXPECT_EQ(entry.size, expected[i].size) << i;
    EXPECT_EQ(entry.digest, server_test::digestFromHex(expected[i].md5)) << i;
    EXPECT_EQ(entry.checkMode, 0) << i;
    EXPECT_EQ(entry.tag, (std::array<uint8_t, 15>{})) << i;
    // The name field ends in zeros right after the name.
    EXPECT_EQ(entry.name[entry.nameBytes().size()], '\0') << i;
  }
  EXPECT_TRUE(warnings.lines.empty());
}

TEST(ServerCatalog, LeavesOutWhatTheClientCannotTakeWithAWarning) {
  ScratchDir dir;
  const std::string longest = "d/" + std::string(245, 'n');  // 247 bytes as "d\nnn..."
  const std::string tooLong = "d/" + std::string(246, 'n');  // 248 bytes
  struct Case {
    std::string path;
    std::string bytes;
    bool listed;
    const char* warning;
  };
  const Case cases[] = {
      {longest, "x", true, nullptr},
      {tooLong, "x", false, "name is longer than 247 bytes"},
      {"empty.bin", "", false, "empty files cannot be delivered"},
      {"back\\slash.txt", "x", false, "a backslash in a file name would read as a directory on the card"},
      {"bad\xff"
       "name.txt",
       "x", false, "name is not UTF-8"},
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", "x", true, nullptr},  // Japanese name, well-formed
  };
  for (const auto& c : cases) dir.write(c.path, c.bytes);
  Warnings warnings;
  const auto files = Catalog(dir.root(), {}, warnings.sink()).scan();
  const auto names = namesOf(*files);

  for (const auto& c : cases) {
    std::string name = c.path;
    if (c.path.find('\\') == std::string::npos) std::replace(name.begin(), name.end(), '/', '\\');
    const bool listed = std::find(names.begin(), names.end(), name) != names.end();
    EXPECT_EQ(listed, c.listed) << c.path;
    if (c.warning) {
      EXPECT_TRUE(warnings.mention(c.warning)) << c.warning;
      // The whole line, as a maker reads it on stderr.
      const std::string line = "skipping " + (dir.root() / c.path).string() + ": " + c.warning;
      EXPECT_NE(std::find(warnings.lines.begin(), warnings.lines.end(), line), warnings.lines.end()) << line;
    }
  }
  EXPECT_EQ(warnings.lines.size(), 4u);
}

TEST(ServerCatalog, LeavesOutFilesTooLargeForTheListsSizeField) {
  ScratchDir dir;
  dir.write("small.bin", "x");
  // Sparse: refused on its size alone, before a byte of it is hashed.
  const auto huge = dir.write("huge.bin", "");
  std::filesystem::resize_file(huge, uintmax_t{1} << 32);
  Warnings warnings;
  const auto files = Catalog(dir.root(), {}, warnings.sink()).scan();
  EXPECT_EQ(namesOf(*files), (std::vector<std::string>{"small.bin"}));
  EXPECT_EQ(warnings.lines,
            (std::vector<std::string>{"skipping " + huge.string() + ": files of 4 GiB or more cannot be listed"}));
}

TEST(ServerCatalog, AppliesTheManifestAndNeverListsIt) {
  struct Case {
    const char* title;
    bool manifestInCatalogRoot;  // else given explicitly from outside
  };
  for (const Case c : {Case{"default manifest in the catalog", true}, Case{"explicit manifest", false}}) {
    ScratchDir dir;
    dir.write("catalog/sys/app.bin", "message digest");
    dir.write("catalog/readme.txt", "abc");
    const std::string manifestText = "1 r2024-03 sys/app.bin\n7 - readme.txt\n0 x gone.bin\n";
    std::filesystem::path manifest;
    if (c.manifestInCatalogRoot) {
      dir.write("catalog/.meridax-manifest", manifestText);
    } else {
      manifest = dir.write("manifest.txt", manifestText);
    }
    Warnings warnings;
    const auto files = Catalog(dir.root() / "catalog", manifest, warnings.sink()).scan();

    ASSERT_EQ(namesOf(*files), (std::vector<std::string>{"readme.txt", "sys\\app.bin"})) << c.title;
    EXPECT_EQ((*files)[0].entry.checkMode, 7) << c.title;
    EXPECT_EQ((*files)[0].entry.tag, (std::array<uint8_t, 15>{})) << c.title;
    EXPECT_EQ((*files)[1].entry.checkMode, 1) << c.title;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*files)[1].entry.tag.data()), 15),
              std::string("r2024-03\0\0\0\0\0\0\0", 15))
        << c.title;
    // The digest stays the file's own whatever the manifest says.
    EXPECT_EQ((*files)[1].entry.digest, md5("message digest")) << c.title;
    EXPECT_TRUE(warnings.mention("gone.bin")) << c.title;
  }
}

TEST(ServerCatalog, ManifestInsideTheCatalogUnderAnotherNameIsNotListed) {
  ScratchDir dir;
  dir.write("app.bin", "abc");
  const auto manifest = dir.write("meta/tags.txt", "3 v2 app.bin\n");
  Warnings warnings;
  const auto files = Catalog(dir.root(), manifest, warnings.sink()).scan();
  ASSERT_EQ(namesOf(*files), (std::vector<std::string>{"app.bin"}));
  EXPECT_EQ((*files)[0].entry.checkMode, 3);
}

TEST(ServerCatalog, EveryScanSeesTheCatalogAsItIsNow) {
  ScratchDir dir;
  const auto app = dir.write("app.bin", "abc");
  dir.write("old.bin", "a");
  Warnings warnings;
  Catalog catalog(dir.root(), {}, warnings.sink());
  const auto first = catalog.scan();
  ASSERT_EQ(namesOf(*first), (std::vector<std::string>{"app.bin", "old.bin"}));
  // Unchanged, the catalog is one snapshot for every login.
  EXPECT_EQ(catalog.scan(), first);

  // A maker replaces a file by one of the same size, drops a file in and
  // takes one out, all while the server runs.
  const auto stamp = std::filesystem::last_write_time(app);
  dir.write("app.bin", "xyz");
  std::filesystem::last_write_time(app, stamp + std::chrono::seconds(5));
  dir.write("new/n.bin", "message digest");
  std::filesystem::remove(dir.root() / "old.bin");

  const auto second = catalog.scan();
  EXPECT_NE(second, first);
  ASSERT_EQ(namesOf(*second), (std::vector<std::string>{"app.bin", "new\\n.bin"}));
  EXPECT_EQ((*second)[0].entry.digest, md5("xyz"));
  // The first reading is unchanged for whoever still holds it.
  EXPECT_EQ((*first)[0].entry.digest, md5("abc"));
  EXPECT_EQ(first->size(), 2u);
}

TEST(ServerCatalog, ALoginReadsTheCatalogAgainOnlyAfterAChange) {
  ScratchDir dir;
  const auto root = dir.root() / "catalog";
  dir.write("catalog/app.bin", "abc");
  dir.write("catalog/maps/a.map", "a");
  const auto manifest = dir.write("manifest.txt", "");

  // Right after the catalog was written a change may not show in a change
  // time yet, so such a reading is not kept.
  Warnings warnings;
  Catalog fresh(root, manifest, warnings.sink());
  const auto unsettled = fresh.current();
  EXPECT_NE(fresh.current(), nullptr);
  EXPECT_EQ(fresh.scanCount(), 2u);
  EXPECT_EQ(unsettled->size(), 2u);

  // Short, so that the test waits a moment, not two seconds, for each
  // change to settle.
  static constexpr std::chrono::milliseconds kSettleTime{100};
  const auto settle = [] { std::this_thread::sleep_for(kSettleTime + std::chrono::milliseconds(50)); };
  Catalog catalog(root, manifest, warnings.sink(), kSettleTime);
  struct Listed {
    std::string name;
    std::string contents;
    uint8_t checkMode = 0;
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<Listed> listed;
  };
  const Change changes[] = {
      {"first login", [] {}, {{"app.bin", "abc"}, {"maps\\a.map", "a"}}},
      {"file added in a subfolder",
       [&] { dir.write("catalog/maps/b.map", "b"); },
       {{"app.bin", "abc"}, {"maps\\a.map", "a"}, {"maps\\b.map", "b"}}},
      {"file replaced by rename",
       [&] { std::filesystem::rename(dir.write("staging/a.map", "new a"), root / "maps/a.map"); },
       {{"app.bin", "abc"}, {"maps\\a.map", "new a"}, {"maps\\b.map", "b"}}},
      {"file removed",
       [&] { std::filesystem::remove(root / "app.bin"); },
       {{"maps\\a.map", "new a"}, {"maps\\b.map", "b"}}},
      {"manifest written in place",
       [&] { dir.write("manifest.txt", "1 r2 maps/b.map\n"); },
       {{"maps\\a.map", "new a"}, {"maps\\b.map", "b", 1}}},
  };
  uint64_t scans = 0;
  for (const Change& change : changes) {
    settle();
    change.make();
    settle();
    const auto files = catalog.current();
    EXPECT_EQ(catalog.scanCount(), ++scans) << change.what;
    ASSERT_EQ(files->size(), change.listed.size()) << change.what;
    for (size_t i = 0; i < files->size(); ++i) {
      const net::FileEntry& entry = (*files)[i].entry;
      EXPECT_EQ(entry.nameBytes(), change.listed[i].name) << change.what;
      EXPECT_EQ(entry.digest, md5(change.listed[i].contents)) << change.what << " " << change.listed[i].name;
      EXPECT_EQ(entry.checkMode, change.listed[i].checkMode) << change.what << " " << change.listed[i].name;
    }
    // Unchanged, the next login gets the same snapshot without a reading.
    EXPECT_EQ(catalog.current(), files) << change.what;
    EXPECT_EQ(catalog.scanCount(), scans) << change.what;
  }
}

TEST(ServerCatalog, FilesFromTheThresholdOnCarryTheirBlockMapMadeOnceFromTheirBytes) {
  ScratchDir dir;
  const auto patterned = [](size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13 + i / 4093);
    return bytes;
  };
  const size_t threshold = net::kBlockMapThreshold;
  const std::string large = patterned(3 * threshold + 5, 1);  // its last block short
  dir.write("catalog/a-below.bin", patterned(threshold - 1, 2));
  dir.write("catalog/b-at.bin", patterned(threshold, 3));
  dir.write("catalog/c-large.bin", large);
  Warnings warnings;
  Catalog catalog(dir.root() / "catalog", {}, warnings.sink());
  const auto first = catalog.scan();
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0].blockMap, nullptr);
  ASSERT_NE((*first)[1].blockMap, nullptr);
  server_test::expectBlockMapOf(*(*first)[1].blockMap, patterned(threshold, 3));
  ASSERT_NE((*first)[2].blockMap, nullptr);
  server_test::expectBlockMapOf(*(*first)[2].blockMap, large);

  // Another file's change reads the catalog again; the unchanged file keeps
  // the map made at first, not one made again.
  dir.write("catalog/d-new.txt", "new");
  const auto second = catalog.scan();
  ASSERT_EQ(second->size(), 4u);
  EXPECT_EQ((*second)[2].blockMap, (*first)[2].blockMap);
  EXPECT_EQ(catalog.blockMapOf((*first)[2]), (*first)[2].blockMap);
  // A list read back from the store carries no maps; the catalog has them.
  CatalogFile listed = (*first)[2];
  listed.blockMap = nullptr;
  EXPECT_EQ(catalog.blockMapOf(listed), (*first)[2].blockMap);

  // Replaced, the file gets the map of its new bytes; the old list's entry
  // names bytes the catalog no longer holds, so it gets none.
  const std::string replaced = patterned(2 * threshold, 4);
  std::filesystem::rename(dir.write("staging/c-large.bin", replaced), dir.root() / "catalog/c-large.bin");
  const auto third = catalog.scan();
  ASSERT_NE((*third)[2].blockMap, nullptr);
  server_test::expectBlockMapOf(*(*third)[2].blockMap, replaced);
  EXPECT_EQ(catalog.blockMapOf((*first)[2]), nullptr);
  EXPECT_EQ(catalog.blockMapOf((*third)[2]), (*third)[2].blockMap);
  EXPECT_TRUE(warnings.lines.empty());
}

TEST(ServerCatalog, MissingCatalogGivesAnEmptyListAndAWarning) {
  ScratchDir dir;
  Warnings warnings;
  const auto files = Catalog(dir.root() / "nowhere", {}, warnings.sink()).scan();
  EXPECT_TRUE(files->empty());
  EXPECT_TRUE(warnings.mention("nowhere"));
}

}  // namespace
}  // namespace server
