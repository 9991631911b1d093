// Where the window looks for a card: the card remembered from the last
// choice, and the removable volumes the desktop has mounted.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/last_card.h"
#include "platform/removable_volumes.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

TEST(LastCard, IsKeptInTheUsersConfigFolderAndReplacedWhole) {
  TempFolder config("meridax-config");
  testing_support::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", config.root().string());
  EXPECT_EQ(platform::lastCardFile(), config.root() / "meridax" / "last-card");
  EXPECT_FALSE(platform::lastCard());

  ASSERT_TRUE(platform::rememberLastCard("/media/me/カード 1"));
  EXPECT_EQ(platform::lastCard(), fs::path("/media/me/カード 1"));
  ASSERT_TRUE(platform::rememberLastCard("/run/media/me/CARD"));
  EXPECT_EQ(platform::lastCard(), fs::path("/run/media/me/CARD"));
  // Replaced in one step: no temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(config.root() / "meridax"), fs::directory_iterator()), 1);

  // Only what can be read back as it was is kept.
  EXPECT_FALSE(platform::rememberLastCard("relative/card"));
  EXPECT_FALSE(platform::rememberLastCard("/media/two\nlines"));
  EXPECT_EQ(platform::lastCard(), fs::path("/run/media/me/CARD"));
  for (const char* stored : {"", "relative\n", "/no/line/end", "/two\n/lines\n"}) {
    config.write("meridax/last-card", stored);
    EXPECT_FALSE(platform::lastCard()) << stored;
  }
}

TEST(LastCard, FallsBackToHomeAndNeedsAnAbsoluteFolder) {
  TempFolder home("meridax-home");
  testing_support::ScopedEnvironment environment;
  environment.set("HOME", home.root().string());
  environment.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(platform::lastCardFile(), home.root() / ".config" / "meridax" / "last-card");
  ASSERT_TRUE(platform::rememberLastCard("/media/me/CARD"));
  EXPECT_EQ(home.read(".config/meridax/last-card"), "/media/me/CARD\n");

  environment.unset("XDG_CONFIG_HOME");
  environment.unset("HOME");
  EXPECT_EQ(platform::lastCardFile(), fs::path());
  EXPECT_FALSE(platform::rememberLastCard("/media/me/CARD"));
}

TEST(RemovableVolumes, AreTheFoldersInTheDesktopsMountFolders) {
  testing_support::ScopedEnvironment environment;
  environment.set("USER", "someone");
  EXPECT_EQ(platform::removableVolumeRoots(), (std::vector<fs::path>{"/media/someone", "/run/media/someone"}));

  TempFolder media("meridax-media");
  TempFolder run("meridax-run-media");
  fs::create_directories(media.root() / "SD CARD");
  fs::create_directories(media.root() / "BACKUP");
  media.write("not-a-volume", "x");
  fs::create_directories(run.root() / "MERIDAX");
  EXPECT_EQ(platform::mountedVolumes({media.root(), media.root() / "missing", run.root()}),
            (std::vector<fs::path>{media.root() / "BACKUP", media.root() / "SD CARD", run.root() / "MERIDAX"}));
}

}  // namespace
