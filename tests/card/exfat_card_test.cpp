// Update runs on a real exFAT card (an image mounted with the FUSE driver),
// the file system a device's card has: names that ignore case, characters it
// cannot hold, and its own free-space figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/card/exfat_run.h"
#include "tests/support/file_lists.h"
#include "text/string_table.h"
#include "update/update_job.h"

namespace {

namespace fs = std::filesystem;
using card_tests::ExfatRun;
using card_tests::kComplete;
using platform::MessageKind;
using testing_support::makeEntry;
using testing_support::ShownMessage;

TEST_F(ExfatRun, BringsTheCardUpToDateAndFindsItCurrentAfterwards) {
  card.write("maps/old.map", "an older map");
  card.write("keep.txt", "not listed");
  const std::vector<std::string> contents = {std::string(300000, 'b'), "a newer map", "x", std::string(5000, 's')};
  const std::vector<net::FileEntry> entries = {
      makeEntry("big.bin", contents[0]), makeEntry("maps\\old.map", contents[1]),
      makeEntry("one\\byte.txt", contents[2]), makeEntry("sounds\\deep\\s.wav", contents[3])};
  serve(entries, contents);

  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(person.messages, kComplete);
  EXPECT_EQ(fetched(), (std::vector<std::string>{"f=0", "f=1", "f=2", "f=3"}));
  EXPECT_EQ(card.read("big.bin"), contents[0]);
  EXPECT_EQ(card.read("maps/old.map"), contents[1]);
  EXPECT_EQ(card.read("sounds/deep/s.wav"), contents[3]);
  EXPECT_EQ(card.read("keep.txt"), "not listed");
  EXPECT_EQ(namesBelow("maps"), std::vector<std::string>{"maps/old.map"});  // no temporary left
  EXPECT_EQ(fs::file_size(card.root() / "ver.dat"), entries.size() * net::kEntrySize);

  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(fetched(), std::vector<std::string>{});
}

// The card ignores case: two listed names that differ only in it are one
// file, which the later entry finds as an existing file; it is current when
// it holds the later entry's bytes, else it is replaced by them.
TEST_F(ExfatRun, NamesDifferingOnlyInCaseAreOneExistingFile) {
  struct Case {
    const char* folder;  // each case a folder of its own, so no spelling is cached
    std::string first;
    std::string second;
    std::vector<std::string> fetched;
  };
  const Case cases[] = {{"Maps1", "first map", "second map", {"f=0", "f=1"}}, {"Maps2", "one map", "one map", {"f=0"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string upper = std::string(c.folder) + "\\A.map";
    std::string lower = std::string(c.folder) + "\\a.map";
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return std::tolower(ch); });
    serve({makeEntry(upper, c.first), makeEntry(lower, c.second)}, {c.first, c.second});
    EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
    EXPECT_EQ(person.messages, kComplete);
    EXPECT_EQ(fetched(), c.fetched);
    const std::vector<std::string> names = namesBelow(c.folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(card.read(names[0]), c.second);
  }
}

// A name with a character exFAT cannot hold is a file that cannot be
// created, numbered by its entry, found out before its body is asked for;
// nothing of it stays on the card.
TEST_F(ExfatRun, NamesTheCardCannotHoldFailAtTheirEntry) {
  for (const char* name : {"a*b.txt", "a?b.txt", "a\"b.txt", "a<b.txt", "a>b.txt", "a|b.txt", "a:b.txt"}) {
    SCOPED_TRACE(name);
    serve({makeEntry("fine.txt", "fine"), makeEntry(name, "x")}, {"fine", "x"});
    EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted);
    EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, u"Cannot create file (2)"},
                                                          {MessageKind::Warning, strings::kUpdateFailed}}));
    const std::vector<std::string> requests = fetched();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "f=1"), 0) << "the refused file's body was asked for";
    EXPECT_EQ(namesBelow("."), (std::vector<std::string>{"fine.txt", "pass.ini"}));
  }
}

// Whether a new copy fits beside the old one is the card's own figure: with
// too little room for both, the file is written in place and the run
// completes, where a temporary beside it would have run out of space.
TEST_F(ExfatRun, TheFreeSpaceFigureIsTheCards) {
  const std::string old(20u << 20, 'o');
  const std::string newer(20u << 20, 'n');
  card.write("big.bin", old);
  const auto free = [&] { return fs::space(card.root()).available; };
  card.write("ballast", std::string(free() - (12u << 20), 'x'));
  ASSERT_LT(free(), newer.size());
  serve({makeEntry("big.bin", newer)}, {newer});

  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(person.messages, kComplete);
  EXPECT_TRUE(card.read("big.bin") == newer);
}

}  // namespace
