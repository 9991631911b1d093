#include "platform/card_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_card.h"

namespace {

namespace fs = std::filesystem;
using platform::CardDirectory;

// A card that holds every kind of entry a hostile card may hold in place of
// a file or folder. Every test loop below is bounded and no open may block:
// a FIFO opened the blocking way would hang the test, which is the fault.
class HostileCard : public ::testing::Test {
 protected:
  HostileCard() {
    card.write("plain.txt", "plain");
    card.write("dir/inner.txt", "inner");
    card.write("victim.txt", "untouched");
    fs::rename(card.root() / "victim.txt", card.outside() / "victim.txt");
    fs::create_symlink(card.outside(), "linkdir");
    fs::create_symlink(card.outside() / "victim.txt", "linkfile");
    fs::create_symlink(card.outside() / "made-by-link.txt", "dangling");
    fs::create_symlink("/dev/zero", "zero");
    fs::create_symlink("dir", "dir-alias");  // even a link that stays on the card
    EXPECT_EQ(::mkfifo("fifo", 0644), 0);
  }

  // The folder beside the card holds only what the fixture put there.
  void expectOutsideUntouched() {
    EXPECT_EQ(std::distance(fs::directory_iterator(card.outside()), {}), 1);
    EXPECT_EQ(card.read(card.outside() / "victim.txt"), "untouched");
  }

  testing_support::TempCard card;
  const std::optional<CardDirectory> root = CardDirectory::root().orNothing();
};

TEST_F(HostileCard, OnlyRegularFilesReachedWithoutALinkOpen) {
  ASSERT_TRUE(root);
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {{"plain.txt", true}, {"dir", false},      {"linkdir", false},
                        {"linkfile", false}, {"dangling", false}, {"zero", false},
                        {"fifo", false},     {"missing", false},  {"dir-alias", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(root->openForReading(c.name)), c.opens) << "read " << c.name;
    EXPECT_EQ(static_cast<bool>(root->openForWriting(c.name)), c.opens || std::string(c.name) == "missing")
        << "write " << c.name;
    EXPECT_EQ(root->replaceFile(c.name, "new").ok(), c.opens || std::string(c.name) == "missing")
        << "replace " << c.name;
  }
  EXPECT_EQ(card.read("plain.txt"), "new");
  EXPECT_EQ(root->kindOf("fifo"), platform::EntryKind::Other);
  EXPECT_EQ(root->kindOf("linkfile"), platform::EntryKind::Other);
  EXPECT_EQ(root->kindOf("dir"), platform::EntryKind::Directory);
  EXPECT_EQ(root->kindOf("nothing"), platform::EntryKind::Missing);
  expectOutsideUntouched();
}

TEST_F(HostileCard, TheWalkPassesNoLinkAndCreatesNothingBeyondOne) {
  ASSERT_TRUE(root);
  struct Case {
    const char* path;
    bool create;
    bool reached;
    bool metLink;
  };
  const Case cases[] = {
      {"dir", false, true, false},      {"new/deeper", true, true, false},     {"./dir//", false, true, false},
      {"missing", false, false, false}, {"linkdir", false, false, true},       {"linkdir/sub", true, false, true},
      {"dir-alias", true, false, true}, {"plain.txt/sub", true, false, false}, {"dir/../linkdir", false, false, false},
  };
  for (const Case& c : cases) {
    bool metLink = !c.metLink;
    EXPECT_EQ(root->descend(c.path, c.create, &metLink).ok(), c.reached) << c.path;
    EXPECT_EQ(metLink, c.metLink) << c.path;
  }
  EXPECT_TRUE(fs::is_directory("new/deeper"));
  EXPECT_EQ(platform::splitPath("a/b/c").directory, "a/b");
  EXPECT_EQ(platform::splitPath("c").directory, "");
  EXPECT_FALSE(platform::openCardFileForReading("linkdir/victim.txt"));
  EXPECT_FALSE(platform::openCardFileForReading("dir-alias/inner.txt"));
  EXPECT_TRUE(platform::openCardFileForReading("dir/inner.txt"));
  expectOutsideUntouched();
}

TEST_F(HostileCard, TemporariesAreNewFilesAndRenameReplacesALinkItself) {
  ASSERT_TRUE(root);
  std::string first;
  std::string second;
  const auto a = root->createTemporary(".part-", first);
  const auto b = root->createTemporary(".part-", second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with(".part-"));
  EXPECT_TRUE(root->rename(first, "linkfile"));
  EXPECT_EQ(root->kindOf("linkfile"), platform::EntryKind::RegularFile);
  EXPECT_TRUE(root->remove(second));
  EXPECT_EQ(root->kindOf(second), platform::EntryKind::Missing);
  expectOutsideUntouched();
}

// Each refusal comes back with the system's reason for it, whatever was
// closed on the way out.
TEST_F(HostileCard, RefusalsCarryTheirReasons) {
  ASSERT_TRUE(root);
  struct Case {
    const char* name;
    int error;
  };
  const Case writes[] = {{"dir", EISDIR}, {"fifo", EINVAL}, {"linkfile", ELOOP}, {"dangling", ELOOP}};
  for (const Case& c : writes) EXPECT_EQ(root->openForWriting(c.name).error(), c.error) << c.name;
  const Case walks[] = {{"missing", ENOENT}, {"linkdir", ENOTDIR}, {"plain.txt/sub", ENOTDIR}, {"dir/../dir", EINVAL}};
  for (const Case& c : walks) EXPECT_EQ(root->descend(c.name, false).error(), c.error) << c.name;
  EXPECT_EQ(root->replaceFile("dir", "new").error(), EISDIR);
  EXPECT_EQ(root->remove("missing").error(), ENOENT);
  EXPECT_EQ(platform::AtomicFileWriter::open(fs::path("missing/file")).error(), ENOENT);
  EXPECT_EQ(root->openForWriting("plain.txt").error(), 0);
  expectOutsideUntouched();
}

// Trying a name leaves the card as it was: a missing name stays missing, and
// nothing present (a file, a link, a FIFO) is opened through, emptied or
// removed.
TEST_F(HostileCard, TryingANameChangesNothing) {
  ASSERT_TRUE(root);
  const auto names = [] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(".")) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();
  for (const char* name : {"plain.txt", "dir", "linkdir", "linkfile", "dangling", "zero", "fifo", "missing"}) {
    EXPECT_TRUE(root->canCreate(name)) << name;
  }
  EXPECT_EQ(names(), before);
  EXPECT_EQ(card.read("plain.txt"), "plain");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("fifo")));
  expectOutsideUntouched();
}

}  // namespace
