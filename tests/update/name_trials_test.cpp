#include "update/name_trials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_card.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesOnCard() {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(".")) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Names are tried in one folder of the run's own, never beside the files
// they name: the card holds that folder, alone, only while tries are made,
// and nothing at all of them once the run ends.
TEST(NameTrials, NamesAreTriedAwayFromTheirPlaceAndLeaveNothing) {
  testing_support::TempCard card;
  card.write("maps/a.map", "old");
  const std::vector<std::string> before = namesOnCard();
  const auto root = platform::CardDirectory::root();
  ASSERT_TRUE(root);
  {
    update::NameTrials trials(&*root);
    EXPECT_EQ(namesOnCard(), before) << "nothing is made before the first try";
    EXPECT_TRUE(trials.canCreate("a.map"));
    EXPECT_TRUE(trials.canCreate("new.map"));
    EXPECT_FALSE(trials.canCreate(std::string(256, 'n')));  // longer than any card's names
    std::vector<std::string> during = namesOnCard();
    ASSERT_EQ(during.size(), before.size() + 1);
    const auto added = std::find_if(during.begin(), during.end(), [&](const std::string& name) {
      return std::find(before.begin(), before.end(), name) == before.end();
    });
    EXPECT_TRUE(added->starts_with("./.meridax-download-")) << *added;
    EXPECT_EQ(added->size(), std::string("./.meridax-download-").size() + 6) << *added;
  }
  EXPECT_EQ(namesOnCard(), before);
  EXPECT_EQ(card.read("maps/a.map"), "old");
}

// A card root that could not be opened holds no new name.
TEST(NameTrials, WithoutTheCardNoNameFits) {
  update::NameTrials trials(nullptr);
  EXPECT_FALSE(trials.canCreate("new.map"));
}

}  // namespace
