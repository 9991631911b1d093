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
  };
  const Case cases[] = {
      {{}, false, false},           {{"b"}, false, true},    {{"/b"}, false, true},      {{"-b"}, false, true},
      {{"B"}, false, false},        {{"bx"}, false, false},  {{"/e", "/b"}, true, true}, {{"e", "e", "e"}, true, false},
      {{"card.txt"}, false, false}, {{"//b"}, false, false}, {{"/"}, false, false},
  };
  for (const Case& c : cases) {
    update::CommandLineFlags flags;
    for (const auto& argument : c.arguments) update::parseArgument(argument, flags);
    EXPECT_EQ(flags.eFlag, c.e) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(flags.bFlag, c.b) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
