#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/command_line.h"

namespace {

TEST(CommandLineTest, OnlyExactBAndESetTheirFlags) {
  struct Case {
    std::vector<std::string> arguments;
    bool e;
    bool b;
    bool allKnown;
  };
  const Case cases[] = {
      {{}, false, false, true},          {{"b"}, false, true, true},           {{"/b"}, false, true, true},
      {{"-b"}, false, true, true},       {{"B"}, false, false, false},         {{"bx"}, false, false, false},
      {{"/e", "/b"}, true, true, true},  {{"e", "e", "e"}, true, false, true}, {{"card.txt"}, false, false, false},
      {{"//b"}, false, false, false},    {{"/"}, false, false, false},         {{"-n"}, false, false, false},
      {{"b", "-q"}, false, true, false},
  };
  for (const Case& c : cases) {
    update::CommandLineFlags flags;
    bool allKnown = true;
    for (const auto& argument : c.arguments) allKnown = update::parseArgument(argument, flags) && allKnown;
    EXPECT_EQ(flags.eFlag, c.e) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(flags.bFlag, c.b) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(allKnown, c.allKnown) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
