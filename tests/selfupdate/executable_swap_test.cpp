// The second run of a self-update putting itself in place of the old client.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "selfupdate/executable_swap.h"
#include "tests/support/temp_card.h"

namespace {

using Files = std::map<std::string, std::string>;

// Keyed and sorted by name, so two cards compare equal whatever order the directory is listed in.
Files cardFiles(const testing_support::TempCard& card) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(card.root())) {
    files[entry.path().filename().string()] = card.read(entry.path().filename());
  }
  return files;
}

// The folder part of a program path need not exist. Its last name is what gets looked up on the
// card, so /cd/new.exe ends up as meridax.exe although the card lies elsewhere.
TEST(ExecutableSwap, NewClientTakesTheOldOnesPlaceOrNothingIsLost) {
  // With "/new.exe" added the path has 999 + 8 = 1007 characters. At the short end, the cases pin
  // the limit between 10 characters, left alone, and 11, swapped.
  const std::string path1000(999, 'x');
  struct Case {
    const char* what;
    std::string programPath;
    Files before;
    Files after;
  };
  const Case cases[] = {
      {"the new client started with /e",
       "/media/card/new_meridax.exe",
       {{"meridax.exe", "old"}, {"new_meridax.exe", "new"}, {"old_meridax.exe", "older"}},
       {{"meridax.exe", "new"}}},
      {"running as meridax.exe already",
       "/media/card/meridax.exe",
       {{"meridax.exe", "old"}, {"new_meridax.exe", "new"}},
       {{"meridax.exe", "old"}, {"new_meridax.exe", "new"}}},
      {"own name compared with case",
       "/media/card/Meridax.exe",
       {{"meridax.exe", "old"}, {"Meridax.exe", "new"}},
       {{"meridax.exe", "new"}}},
      {"no meridax.exe on the card",
       "/media/card/new_meridax.exe",
       {{"new_meridax.exe", "new"}},
       {{"new_meridax.exe", "new"}}},
      {"own file not in the working directory: the old client is put back",
       "/somewhere/else/new_meridax.exe",
       {{"meridax.exe", "old"}},
       {{"meridax.exe", "old"}}},
      {"path of 10 characters",
       "/c/new.exe",
       {{"meridax.exe", "old"}, {"new.exe", "new"}},
       {{"meridax.exe", "old"}, {"new.exe", "new"}}},
      {"path of 11 characters", "/cd/new.exe", {{"meridax.exe", "old"}, {"new.exe", "new"}}, {{"meridax.exe", "new"}}},
      {"path too long to hold",
       path1000 + "/new.exe",
       {{"meridax.exe", "old"}, {"new.exe", "new"}},
       {{"meridax.exe", "old"}, {"new.exe", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard card;
    for (const auto& [name, bytes] : c.before) card.write(name, bytes);
    // No card folder is passed, so the card has to be the working directory by the time of this
    // call.
    selfupdate::swapExecutables(c.programPath);
    // The whole card is compared, so a leftover fails like a wrong file does: in the first case
    // the stale old_meridax.exe must be gone too.
    EXPECT_EQ(cardFiles(card), c.after);
  }
}

}  // namespace
