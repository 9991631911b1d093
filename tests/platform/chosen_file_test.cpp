// A file saved where the person chose: the mode a new file gets from the
// umask or keeps from the file it replaces, and a link at the name written
// through off the card but never followed on it.

#include "platform/chosen_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/temp_card.h"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// The process's umask for the life of the object.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
  ~UmaskScope() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

TEST(ChosenFile, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsMode) {
  testing_support::TempCard card;
  const fs::path places[] = {card.root(), card.outside()};
  for (const fs::path& folder : places) {
    SCOPED_TRACE(folder);
    for (mode_t mask : {mode_t{022}, mode_t{027}}) {
      UmaskScope umask(mask);
      const fs::path file = folder / ("new-" + std::to_string(mask));
      ASSERT_TRUE(platform::saveChosenFile(file, "%PDF new"));
      EXPECT_EQ(modeOf(file), 0666 & ~mask);
    }
    // Set-id bits are not carried over to a data file.
    const fs::path old = card.write(folder / "old.pdf", "an older manual");
    ASSERT_EQ(::chmod(old.c_str(), 02604), 0);
    UmaskScope umask(077);
    ASSERT_TRUE(platform::saveChosenFile(old, "%PDF replaced"));
    EXPECT_EQ(card.read(old), "%PDF replaced");
    EXPECT_EQ(modeOf(old), 0604u);
  }
}

TEST(ChosenFile, ALinkIsWrittenThroughOffTheCardOnly) {
  struct Case {
    const char* what;
    // Makes the entries and returns the name the person chose.
    std::function<fs::path(testing_support::TempCard&)> arrange;
    bool saved;
    const char* written;  // the file that holds the bytes afterwards, relative to the card's outside folder
  };
  const Case cases[] = {
      {"a link to a file beside it",
       [](testing_support::TempCard& card) {
         card.write(card.outside() / "real.pdf", "old");
         ::chmod((card.outside() / "real.pdf").c_str(), 0640);
         fs::create_symlink("real.pdf", card.outside() / "link.pdf");
         return card.outside() / "link.pdf";
       },
       true, "real.pdf"},
      {"a dangling link creates its target",
       [](testing_support::TempCard& card) {
         fs::create_directory(card.outside() / "docs");
         fs::create_symlink("docs/new.pdf", card.outside() / "link.pdf");
         return card.outside() / "link.pdf";
       },
       true, "docs/new.pdf"},
      {"a chain of links, one of them absolute",
       [](testing_support::TempCard& card) {
         card.write(card.outside() / "real.pdf", "old");
         fs::create_symlink(card.outside() / "real.pdf", card.outside() / "first");
         fs::create_symlink("first", card.outside() / "second");
         return card.outside() / "second";
       },
       true, "real.pdf"},
      {"a link on the card",
       [](testing_support::TempCard& card) {
         card.write(card.outside() / "real.pdf", "old");
         fs::create_symlink(card.outside() / "real.pdf", "link.pdf");
         return card.root() / "link.pdf";
       },
       false, nullptr},
      {"a link off the card that leads onto it",
       [](testing_support::TempCard& card) {
         card.write("ver.dat", "old");
         fs::create_symlink(card.root() / "ver.dat", card.outside() / "link.pdf");
         return card.outside() / "link.pdf";
       },
       false, nullptr},
      {"a loop of links",
       [](testing_support::TempCard& card) {
         fs::create_symlink("b", card.outside() / "a");
         fs::create_symlink("a", card.outside() / "b");
         return card.outside() / "a";
       },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard card;
    const fs::path chosen = c.arrange(card);
    const fs::path outside = card.outside();
    const auto linksBefore = fs::read_symlink(chosen);
    const auto before = [&] {
      std::vector<std::pair<fs::path, std::string>> files;
      for (const fs::path& folder : {card.root(), outside}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
          if (!entry.is_symlink() && entry.is_regular_file()) files.push_back({entry.path(), card.read(entry.path())});
        }
      }
      return files;
    };
    const auto filesBefore = before();
    const mode_t modeBefore = c.written && fs::exists(outside / c.written) ? modeOf(outside / c.written) : 0;

    EXPECT_EQ(platform::saveChosenFile(chosen, "%PDF new").ok(), c.saved);
    EXPECT_EQ(fs::read_symlink(chosen), linksBefore) << "the link itself stays as it was";
    if (c.saved) {
      EXPECT_EQ(card.read(outside / c.written), "%PDF new");
      if (modeBefore != 0) {
        EXPECT_EQ(modeOf(outside / c.written), modeBefore);
      }
    } else {
      EXPECT_EQ(before(), filesBefore) << "nothing changed on or off the card";
    }
  }
}

}  // namespace

// What --yes replaces without a person looking: the name itself, never what
// a link there leads to, and only a free name or a regular file of the user's.
TEST(ChosenFile, SavingOverOwnFileFollowsNoLinkAtTheName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& chosen, const fs::path& victim)> arrange;
    bool saved;
  };
  const Case cases[] = {
      {"a free name", [](const fs::path&, const fs::path&) {}, true},
      {"a regular file of the user's", [](const fs::path& chosen, const fs::path&) { std::ofstream(chosen) << "old"; },
       true},
      {"a link to another file",
       [](const fs::path& chosen, const fs::path& victim) { fs::create_symlink(victim, chosen); }, false},
      {"a dangling link",
       [](const fs::path& chosen, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", chosen); },
       false},
      {"a folder", [](const fs::path& chosen, const fs::path&) { fs::create_directory(chosen); }, false},
      {"a FIFO", [](const fs::path& chosen, const fs::path&) { ::mkfifo(chosen.c_str(), 0600); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard card;
    const fs::path chosen = card.outside() / "manual.pdf";
    const fs::path victim = card.write(card.outside() / "victim", "not yours to write");
    c.arrange(chosen, victim);
    const auto kindBefore = fs::symlink_status(chosen).type();

    EXPECT_EQ(platform::saveOverOwnFile(chosen, "%PDF new").ok(), c.saved);
    EXPECT_EQ(card.read(victim), "not yours to write");
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    if (c.saved) {
      EXPECT_EQ(card.read(chosen), "%PDF new");
    } else {
      EXPECT_EQ(fs::symlink_status(chosen).type(), kindBefore) << "the entry stays as it was";
    }
  }
}

TEST(ChosenFile, SavingOverOwnFileLeavesAnotherUsersFileAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  testing_support::TempCard card;
  const fs::path chosen = card.write(card.outside() / "manual.pdf", "someone else's");
  ASSERT_EQ(::chown(chosen.c_str(), 65534, 65534), 0);
  const platform::Result<void> saved = platform::saveOverOwnFile(chosen, "%PDF new");
  EXPECT_FALSE(saved);
  EXPECT_EQ(saved.error(), EPERM);
  EXPECT_EQ(card.read(chosen), "someone else's");
}
