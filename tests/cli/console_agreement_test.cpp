// The privacy-policy agreement at a terminal: paging, the answers that
// accept, and the console person's choice between options and terminal.

#include "cli/console_agreement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/console_person.h"
#include "platform/person.h"

namespace {

struct Session {
  int result;
  std::string shown;
};

// Both streams are temporary files, so paging can be tested without a terminal. Once the typed
// text is used up the reader meets the end of the file, which is how a case plays input that
// stops.
Session ask(const std::u16string& policy, const std::string& typed, int rows = 24, int columns = 80) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(typed.c_str(), in);
  std::rewind(in);
  const int result = cli::askAgreement(policy, {in, out, rows, columns});
  std::rewind(out);
  std::string shown;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) shown.append(buffer, n);
  std::fclose(in);
  std::fclose(out);
  return {result, shown};
}

TEST(ConsoleAgreement, OnlyAYesAccepts) {
  // The answer may come without its newline, as YES does, and still count. It has to match as a
  // whole: yy is refused, and so are a bare Enter and an input with nothing in it.
  const struct {
    const char* typed;
    int result;
  } cases[] = {
      {"y\n", platform::IDOK},    {"Y\n", platform::IDOK},     {"yes\n", platform::IDOK},    {"YES", platform::IDOK},
      {"\n", platform::IDCANCEL}, {"n\n", platform::IDCANCEL}, {"yy\n", platform::IDCANCEL}, {"", platform::IDCANCEL},
  };
  for (const auto& c : cases) {
    const Session session = ask(u"Privacy Policy\nDo you agree?\n", c.typed);
    EXPECT_EQ(session.result, c.result) << c.typed;
    EXPECT_EQ(session.shown, "Privacy Policy\nDo you agree?\nAccept? [y/N] ") << c.typed;
  }
}

TEST(ConsoleAgreement, ShowsTheTextAScreenfulAtATime) {
  std::u16string policy;
  for (char16_t c = u'a'; c <= u'j'; ++c) policy += std::u16string(1, c) + u"\n";

  // Four rows: three lines and the pager's own line.
  Session session = ask(policy, "\n\n\ny\n", 4);
  EXPECT_EQ(session.result, platform::IDOK);
  // Ten lines at three a page make three full pages with a prompt after each, then j alone. The
  // three Enters answer the prompts, and the y is left for the question.
  const std::string more = "-- More -- (Enter: next page, q: skip to the question) ";
  EXPECT_EQ(session.shown, "a\nb\nc\n" + more + "d\ne\nf\n" + more + "g\nh\ni\n" + more + "j\nAccept? [y/N] ");

  session = ask(policy, "q\ny\n", 4);
  EXPECT_EQ(session.result, platform::IDOK);
  EXPECT_EQ(session.shown, "a\nb\nc\n" + more + "Accept? [y/N] ");

  // The input ends while paging: nothing was accepted.
  session = ask(policy, "\n", 4);
  EXPECT_EQ(session.result, platform::IDCANCEL);
  EXPECT_EQ(session.shown.find("Accept?"), std::string::npos);
}

TEST(ConsoleAgreement, WrapsLatinAtSpacesAndJapaneseAnywhere) {
  // In 10 columns, "one two" takes 7 and " three" would make it 13, so that word moves down;
  // "three four" fits exactly. The empty line stays as a row of its own.
  EXPECT_EQ(cli::terminalLines(u"one two three four\n\nfive", 10),
            (std::vector<std::string>{"one two", "three four", "", "five"}));
  // Each of these takes two columns.
  EXPECT_EQ(cli::terminalLines(u"ユーザー登録につきまして", 10),
            (std::vector<std::string>{"ユーザー登", "録につきま", "して"}));
  EXPECT_EQ(cli::terminalLines(u"\u00B7\tお名前", 20), (std::vector<std::string>{"\u00B7   お名前"}));
  EXPECT_EQ(cli::terminalLines(u"abcdefghijklmno", 10), (std::vector<std::string>{"abcdefghij", "klmno"}));
}

TEST(ConsoleAgreement, TheOptionAcceptsAndNoTerminalRefuses) {
  std::FILE* out = std::tmpfile();
  cli::ConsolePerson person(out, true);
  // Run by hand at a terminal, this would ask.
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
    EXPECT_EQ(person.runAgreementDialog(), platform::IDCANCEL);
  }
  // The same person accepts now, so the option is looked at when the dialog runs, not when the
  // person is made.
  person.acceptPolicy = true;
  EXPECT_EQ(person.runAgreementDialog(), platform::IDOK);
  // Position 0 means that nothing was written to the stream handed to the person.
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

}  // namespace
