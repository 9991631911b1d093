/*
 * Runs two tables of argument lists through the functions that read the command line. The first
 * hands over one argument at a time, collecting flags and whether all of them were known. The
 * second hands over a whole list, from which the card option is removed and its folder returned.
 * Each row starts from fresh flags or its own copy of the list, so no row affects another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
    // The call stands left of && so that it still runs after an unknown argument. With {"b",
    // "-q"}, b sets bFlag and -q then turns allKnown false.
    for (const auto& argument : c.arguments) allKnown = update::parseArgument(argument, flags) && allKnown;
    EXPECT_EQ(flags.eFlag, c.e) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(flags.bFlag, c.b) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(allKnown, c.allKnown) << ::testing::PrintToString(c.arguments);
  }
}

TEST(CommandLineTest, CardOptionIsTakenOutWithItsFolder) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> card;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"/b"}, std::nullopt, {"/b"}},
      // A folder named "b" or "/e" is the card's, never a flag.
      {{"--card", "b", "/e"}, "b", {"/e"}},
      {{"/b", "--card", "/e"}, "/e", {"/b"}},
      {{"--card=/media/me/CARD", "e"}, "/media/me/CARD", {"e"}},
      {{"--card", "one", "--card", "two"}, "two", {}},
      // Without a folder the option names nothing.
      {{"b", "--card"}, std::nullopt, {"b"}},
      {{"--card="}, std::nullopt, {}},
      {{"--cards", "-card", "x"}, std::nullopt, {"--cards", "-card", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // takeCardOption changes the list it is given, so it gets a copy of the const row.
    std::vector<std::string> arguments = c.arguments;
    const std::optional<std::filesystem::path> card = update::takeCardOption(arguments);
    EXPECT_EQ(card ? std::optional<std::string>(card->string()) : std::nullopt, c.card);
    EXPECT_EQ(arguments, c.rest);
  }
}

}  // namespace
