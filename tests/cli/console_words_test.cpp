// The console's own words in both languages: every word has both, a
// translation keeps the places its pattern fills, and the words follow the
// UI language chosen at start.

#include "cli/console_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/console_agreement.h"
#include "cli/console_person.h"
#include "platform/ui_language.h"
#include "tests/support/read_all.h"
#include "text/string_table.h"

namespace {

using cli::Word;
using platform::MessageKind;

// Steps past both characters of a match before searching on, so separate places are counted.
size_t placeholders(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find("%s"); at != std::string_view::npos; at = text.find("%s", at + 2)) ++count;
  return count;
}

// The chosen language outlives a test, so each one leaves English behind for the next, even after
// a failed check.
class ConsoleWords : public ::testing::Test {
 protected:
  void TearDown() override { strings::selectLanguage(platform::kLangEnglishUS); }
};

TEST_F(ConsoleWords, EveryWordHasBothLanguagesWithTheSamePlaces) {
  // Walking from 0 up to Count brings a new word into the check by itself, as long as the values
  // stay consecutive and Count stays last.
  for (int i = 0; i < static_cast<int>(Word::Count); ++i) {
    const auto which = static_cast<Word>(i);
    const std::string english = cli::word(which, platform::kLangEnglishUS);
    const std::string japanese = cli::word(which, platform::kLangJapanese);
    SCOPED_TRACE(english);
    EXPECT_FALSE(english.empty());
    EXPECT_NE(japanese, english);
    EXPECT_EQ(placeholders(japanese), placeholders(english));
    EXPECT_EQ(japanese.ends_with('\n'), english.ends_with('\n'));
    EXPECT_EQ(japanese.ends_with(' '), english.ends_with(' '));
    // Any language but Japanese gets the English words.
    EXPECT_EQ(cli::word(which, 0x0407), english);
  }
}

TEST_F(ConsoleWords, MessageLabelsAreTheScriptsEnglishUnlessJapaneseIsChosen) {
  // One label per kind, so that a script still tells them apart; a plain
  // message reads as a Unix tool's own.
  const struct {
    MessageKind kind;
    const char* label;
  } labels[] = {{MessageKind::Plain, "meridax-cli"},
                {MessageKind::Warning, "warning"},
                {MessageKind::Information, "note"},
                {MessageKind::Error, "error"},
                {MessageKind::Question, "question"}};
  // Nothing in this test has selected a language yet, so these labels rest on English being in
  // force at the start or put back by TearDown.
  for (const auto& l : labels) EXPECT_STREQ(cli::messageLabel(l.kind), l.label);
  strings::selectLanguage(platform::kLangJapanese);
  // The line break inside the message becomes one space, which keeps the message on a single
  // output line.
  EXPECT_EQ(cli::messageLine(MessageKind::Error, u"書込み\r\nできません"), "エラー: 書込み できません");
  EXPECT_EQ(cli::messageLine(MessageKind::Question, u"Again?"), "質問: Again?");
  EXPECT_EQ(cli::messageLine(MessageKind::Plain, u"x"), "メッセージ: x");
}

TEST_F(ConsoleWords, ThePagerAndTheQuestionFollowTheChosenLanguage) {
  strings::selectLanguage(platform::kLangJapanese);
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs("\ny\n", in);
  std::rewind(in);
  EXPECT_EQ(cli::askAgreement(u"一\n二\n三\n", {in, out, 3, 80}), platform::IDOK);
  // Three rows leave room for two lines of text and the prompt. The Enter that turns the page is
  // in the input file, not in the output, so 三 follows the prompt with no newline between.
  EXPECT_EQ(testing_support::readAll(out),
            "一\n二\n-- 続く -- (Enter: 次のページ、q: 質問へ進む) 三\n同意しますか? [y/N] ");
  std::fclose(in);
  std::fclose(out);
}

TEST_F(ConsoleWords, FillTakesTheArgumentsInOrder) {
  const struct {
    const char* pattern;
    std::initializer_list<std::string_view> args;
    const char* filled;
  } cases[] = {
      {"%s の署名: %s\n", {"new.exe", "%s ok"}, "new.exe の署名: %s ok\n"},
      {"./%s /e", {"a", "b"}, "./a /e"},
      {"%s and %s", {"one"}, "one and %s"},
      {"none", {}, "none"},
  };
  // Filled-in text is not searched for places again: the "%s ok" given as an argument in the first
  // row comes out as it stands. A surplus argument is dropped, and a place left without an
  // argument keeps its %s.
  for (const auto& c : cases) EXPECT_EQ(cli::fill(c.pattern, c.args), c.filled) << c.pattern;
}

}  // namespace
