// The console's option rows read straight, without a run: each row sets what
// it names, a number row takes exactly its range and says its limit when
// refused, and the completion made from the rows offers each of them.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "cli/bash_completion.h"

namespace {

using cli::Options;

// Cuts a line at single spaces into the views that parseOptions takes. The words live in a static
// vector that the next call clears, so a result must be used up before split is called again. Two
// spaces in a row would give an empty word; there is no quoting.
std::vector<std::string_view> split(const std::string& line) {
  static std::vector<std::string> kept;  // the views point into these
  kept.clear();
  std::vector<std::string_view> out;
  for (size_t from = 0; from < line.size();) {
    // For the last word find returns npos, which min turns into the end of the line; from then
    // passes the size and the loop stops.
    const size_t space = std::min(line.find(' ', from), line.size());
    kept.emplace_back(line.substr(from, space - from));
    from = space + 1;
  }
  // Views are taken only after the last word is stored. Growing the vector moves its strings, and
  // a view of a short string, kept inside the string object itself, would be left dangling.
  for (const std::string& word : kept) out.emplace_back(word);
  return out;
}

std::variant<Options, cli::UsageError> parse(const std::string& line) { return cli::parseOptions(split(line)); }

TEST(OptionRows, EachRowSetsWhatItNames) {
  const struct {
    std::string line;
    // Each check looks at the fields its line should set, and some also at what must stay unset.
    // After --wifi the remaining words become its arguments, so --yes there is counted as the
    // second one and answerYes stays false. --help is settled before the unknown word behind it
    // can be refused.
    std::function<bool(const Options&)> holds;
  } cases[] = {
      {"--help", [](const Options& o) { return o.command == cli::Command::Help; }},
      {"-h", [](const Options& o) { return o.command == cli::Command::Help; }},
      {"--version", [](const Options& o) { return o.command == cli::Command::Version; }},
      {"--wifi mode=client --yes",
       [](const Options& o) { return o.command == cli::Command::WiFi && o.wifiArguments.size() == 2 && !o.answerYes; }},
      {"--no-notify", [](const Options& o) { return !o.notify; }},
      {"--yes", [](const Options& o) { return o.answerYes && !o.answerNo; }},
      {"--no", [](const Options& o) { return o.answerNo && !o.answerYes; }},
      {"--dry-run", [](const Options& o) { return o.dryRun; }},
      {"--quiet", [](const Options& o) { return o.output == cli::Output::Quiet; }},
      {"--json", [](const Options& o) { return o.output == cli::Output::Json; }},
      {"--change-user-info", [](const Options& o) { return o.command == cli::Command::ChangeUserInfo; }},
      {"--accept-policy", [](const Options& o) { return o.acceptPolicy; }},
      {"--stall-timeout 0", [](const Options& o) { return o.stallTimeout == std::chrono::seconds(0); }},
      {"--connections 3", [](const Options& o) { return o.connections == 3; }},
      {"--keep-cut-downloads 3", [](const Options& o) { return o.keptDownloadAge == std::chrono::days(3); }},
      {"--card /mnt/card", [](const Options& o) { return o.card == std::filesystem::path("/mnt/card"); }},
      {"--card=/mnt/x", [](const Options& o) { return o.card == std::filesystem::path("/mnt/x"); }},
      {"--manual /tmp/m.pdf",
       [](const Options& o) { return o.command == cli::Command::Manual && o.manualTarget == "/tmp/m.pdf"; }},
      // The manual wins over the change of user info, whatever their order.
      {"--manual /tmp/m.pdf --change-user-info", [](const Options& o) { return o.command == cli::Command::Manual; }},
      {"--help --frobnicate", [](const Options& o) { return o.command == cli::Command::Help; }},
      {"b e", [](const Options& o) { return o.flags.bFlag && o.flags.eFlag && o.command == cli::Command::Update; }},
  };
  for (const auto& c : cases) {
    const auto read = parse(c.line);
    // The text after << is evaluated only when the assertion fails, so std::get is reached only if
    // the variant does hold a UsageError.
    ASSERT_TRUE(std::holds_alternative<Options>(read)) << c.line << ": " << std::get<cli::UsageError>(read).message;
    EXPECT_TRUE(c.holds(std::get<Options>(read))) << c.line;
  }
}

TEST(OptionRows, RefusalsSayWhatIsWanted) {
  // The whole message is compared, so a change of wording has to be made here too. An empty value
  // after --card= counts as a missing one. --manual has no form with an equals sign, so the whole
  // word is reported as unknown. A number must fill its word: 2x is refused, not read as 2.
  const struct {
    std::string line;
    std::string said;
  } cases[] = {
      {"--stall-timeout", "--stall-timeout needs a number of seconds from 0 to 604800"},
      {"--stall-timeout 604801", "--stall-timeout needs a number of seconds from 0 to 604800"},
      {"--connections 0", "--connections needs a number from 1 to 8"},
      {"--connections 9", "--connections needs a number from 1 to 8"},
      {"--connections 2x", "--connections needs a number from 1 to 8"},
      {"--keep-cut-downloads -1", "--keep-cut-downloads needs a number of days from 0 to 3650"},
      {"--card", "--card needs a folder"},
      {"--card=", "--card needs a folder"},
      {"--manual", "--manual needs a file or directory"},
      {"--manual=x.pdf", "unknown option --manual=x.pdf"},
      {"--registration", "--registration: needs a FILE"},
      {"--yes --no", "--yes and --no cannot be given together"},
      {"--dry-run --change-user-info", "--dry-run is only for the update run"},
      {"--dry-run --wifi reset", "--dry-run is only for the update run"},
      {"-n", "unknown option -n"},
      {"x", "unexpected argument x"},
  };
  for (const auto& c : cases) {
    const auto read = parse(c.line);
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(read)) << c.line;
    EXPECT_EQ(std::get<cli::UsageError>(read).message, c.said) << c.line;
  }
}

// Takes the ranges from the rows themselves, so a new number option is tested at both ends without
// a change here.
TEST(OptionRows, NumberRowsTakeTheirWholeRangeAndNoMore) {
  for (const cli::NumberOption& row : cli::numberOptions()) {
    SCOPED_TRACE(std::string(row.name));
    for (const long n : {row.least, row.most}) {
      EXPECT_TRUE(std::holds_alternative<Options>(parse(std::string(row.name) + " " + std::to_string(n)))) << n;
    }
    // One step outside each end. Where the least is 0 this passes -1, which has to be read as the
    // option's value and refused for its range.
    for (const long n : {row.least - 1, row.most + 1}) {
      const auto read = parse(std::string(row.name) + " " + std::to_string(n));
      ASSERT_TRUE(std::holds_alternative<cli::UsageError>(read)) << n;
      // The space in front makes the limit match as a whole number: a message ending in 18 would
      // not pass for a most of 8.
      EXPECT_TRUE(std::get<cli::UsageError>(read).message.ends_with(" " + std::to_string(row.most))) << n;
    }
  }
  // The row is picked by its position, so a row put in before it would move this check to another
  // option.
  EXPECT_EQ(cli::numberOptions()[1].most, static_cast<long>(update::kMostConnections));
}

TEST(OptionRows, HelpAndTheCompletionOfferEveryLongOption) {
  std::set<std::string_view> names;
  // insert reports false for a name already in the set, so a name used twice fails even when the
  // two rows stand in different tables.
  const auto add = [&](std::string_view name) { EXPECT_TRUE(names.insert(name).second) << name << " twice"; };
  for (const auto& row : cli::commandOptions()) add(row.name);
  for (const auto& row : cli::flagOptions()) add(row.name);
  for (const auto& row : cli::numberOptions()) add(row.name);
  for (const auto& row : cli::pathOptions()) add(row.name);
  const std::string help = cli::usageText();
  const std::string completion = cli::bashCompletion();
  // The words offered where no option asks for a value.
  const std::string marker = "COMPREPLY=($(compgen -W '";
  // The same marker also opens lists of values, such as the one for --connections, so the search
  // runs from the back to find the general list. That list ends at the next single quote.
  const size_t from = completion.rfind(marker) + marker.size();
  std::set<std::string> offered;
  for (const std::string_view word : split(completion.substr(from, completion.find('\'', from) - from))) {
    // Copied into a string, since the views from split last only until its next call.
    offered.emplace(word);
  }
  EXPECT_EQ(offered.count("b") + offered.count("e"), 2u);
  for (std::string_view name : names) {
    if (!name.starts_with("--")) continue;
    EXPECT_NE(help.find(std::string(name)), std::string::npos) << name;
    EXPECT_EQ(offered.count(std::string(name)), 1u) << name;
  }
  // One name is taken off for the short option that the loop above passes over, and two are added
  // for b and e. With the check of each long name, equal sizes leave no room for a stray word.
  EXPECT_EQ(offered.size(), names.size() - 1 + 2) << "all long names, b and e, and nothing else";
  EXPECT_NE(help.find("1 to 8 (default 8)"), std::string::npos);
  EXPECT_NE(help.find("(default 120; 0: wait for ever)"), std::string::npos);
  // The values are written out one by one, so this text has to change together with the range of
  // --connections.
  EXPECT_NE(completion.find("--connections)\n      COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8' -- \"$cur\"))"),
            std::string::npos);
  // _filedir -d is the bash-completion helper that offers directories only, which suits an option
  // that needs a folder.
  EXPECT_NE(completion.find("--card)\n      _filedir -d\n"), std::string::npos);
  EXPECT_TRUE(completion.ends_with("} && complete -F _meridax_cli meridax-cli\n"));
}

}  // namespace
