/*
 * Registration details reach the server from a file or from questions at a terminal, and these
 * tests follow both ways up to the body of the request. The file tests write details.txt, read it
 * back and look at the fields or the error. The form tests run ConsoleRegistration against a local
 * test server, with a scripted person that collects the messages shown. A refused form must send
 * no request and leave the result as it was; an accepted one sends exactly one.
 */
#include "cli/registration_form.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>

#include "platform/ui_language.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"

namespace {

using testing_support::Reply;

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before it is read. Binary mode keeps the \r\n endings as they were written.
std::optional<account::RegistrationDetails> readFile(const std::string& text, std::string& error) {
  std::ofstream("details.txt", std::ios::binary) << text;
  return cli::readRegistrationFile("details.txt", error);
}

// A terminal that gives `answers` in turn and then ends, keeping the labels
// it was asked with.
std::function<std::optional<std::string>(const std::string&)> terminal(std::deque<std::string>& answers,
                                                                       std::vector<std::string>* labels = nullptr) {
  // The answers are held by reference and used up by the calls, so the deque must outlive the
  // returned function. A label is noted before the check for an empty deque, so a question that
  // got no answer is listed too.
  return [&answers, labels](const std::string& label) -> std::optional<std::string> {
    if (labels) labels->push_back(label);
    if (answers.empty()) return std::nullopt;
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  };
}

// Mixes line endings on purpose and holds a comment line, an empty postal code and an address of
// one space. The form tests below change one field at a time in it.
const char* const kComplete =
    "# from the shop\r\n"
    "name=山田 花子\r\n"
    "company=ACME\n"
    "distributor=Shop\n"
    "zip=\n"
    "address1=1 Road\n"
    "address2= \n"
    "phone=1\n"
    "fax=2\n"
    "email=h@example.org\n";

TEST(RegistrationFile, ReadsTheWireNamesAndRefusesWhatCannotBeSent) {
  testing_support::TempCard card;
  std::string error;
  const auto details = readFile(kComplete, error);
  ASSERT_TRUE(details) << error;
  // The \r before the newline is not part of the value.
  EXPECT_EQ((*details)[account::kName], u"山田 花子");
  EXPECT_EQ((*details)[account::kZip], u"");
  // The space is kept, and it is enough for the form not to count the field as empty.
  EXPECT_EQ((*details)[account::kAddress2], u" ");
  EXPECT_EQ((*details)[account::kEmail], u"h@example.org");
  // A file that leaves fields out is read; the form then refuses it.
  EXPECT_TRUE(readFile("name=a\n", error));

  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // Each length is one over its limit. In the case that is not UTF-8, C3 opens a sequence of two
  // bytes, but 28 cannot continue it.
  const Case cases[] = {
      {"unknown name", "nam=a\n", "expected NAME=VALUE"},
      {"no equals sign", "name\n", "expected NAME=VALUE"},
      {"twice", "name=a\nname=b\n", "second value for name"},
      {"not UTF-8", "name=\xC3\x28\n", "not UTF-8"},
      {"name of 33", "name=" + std::string(33, 'x') + "\n", "name is longer than its 32 characters"},
      {"postal code of 8", "zip=12345678\n", "zip is longer than its 7 characters"},
      {"e-mail of 256", "email=" + std::string(256, 'x') + "\n", "email is longer than its 255 characters"},
  };
  for (const Case& c : cases) {
    // Cleared so that the message of an earlier case cannot satisfy this one.
    error.clear();
    EXPECT_FALSE(readFile(c.text, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_FALSE(cli::readRegistrationFile("missing.txt", error));
  EXPECT_NE(error.find("cannot read missing.txt"), std::string::npos);
  // Limits count UTF-16 units, not bytes: 32 Japanese characters (96 bytes)
  // fit the name, 33 do not.
  std::string japanese;
  for (int i = 0; i < 32; ++i) japanese += "\u3042";
  EXPECT_TRUE(readFile("name=" + japanese + "\n", error)) << error;
  EXPECT_FALSE(readFile("name=" + japanese + "\u3042\n", error));
}

class ConsoleRegistrationTest : public ::testing::Test {
 protected:
  ConsoleRegistrationTest() {
    // The address has to be in place before a form runs. Members are destroyed in reverse order,
    // so the environment goes before the server it points to.
    environment.set("MERIDAX_SERVER_URL", server.baseUrl());
    server.reply("/script/register.php", Reply{200, " Done"});
  }

  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  testing_support::ScriptedPerson person;
  net::HttpRequest request;
  // A start value that differs from the 0 of a successful run, so that a refusal can be seen to
  // leave it alone.
  int32_t result = 7;
  std::FILE* err = std::tmpfile();
  ~ConsoleRegistrationTest() override { std::fclose(err); }
};

// A file cannot be corrected like an open form, so a refusal ends it as
// Cancel does; the message names the field, as no caret can point at it.
TEST_F(ConsoleRegistrationTest, FileWithAGapOrAControlCharacterIsRefusedNamingTheField) {
  struct Case {
    const char* what;
    int field;
    std::u16string value;
    uint16_t language;
    std::u16string message;
  };
  // The message for the empty fax lists only Fax, although the postal code is empty as well: that
  // field may stay empty. It is still searched for control characters, as the last case shows.
  const Case cases[] = {
      {"empty fax", account::kFax, u"", platform::kLangEnglishUS, u"Please fill all the fields (empty: Fax)"},
      {"empty fax, in Japanese", account::kFax, u"", platform::kLangJapanese,
       u"未入力欄があります。 (未入力: ファックス)"},
      {"a tab in the company", account::kCompany, u"ACME\tLtd", platform::kLangEnglishUS,
       u"Company contains a control character. Please remove it"},
      {"an escape sequence in address line 2", account::kAddress2, u"\x1B[2J", platform::kLangEnglishUS,
       u"Address 2 contains a control character. Please remove it"},
      {"DEL in the name", account::kName, u"Ann\x7F", platform::kLangEnglishUS,
       u"Name contains a control character. Please remove it"},
      {"a C1 control in the optional postal code, in Japanese", account::kZip, u"\u0085", platform::kLangJapanese,
       u"「〒」に制御文字が含まれています。取り除いてください。"},
  };
  std::string error;
  const auto complete = readFile(kComplete, error);
  ASSERT_TRUE(complete) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    strings::selectLanguage(c.language);
    person.messages.clear();
    auto details = complete;
    (*details)[c.field] = c.value;
    // With details given there is nothing to ask, so the terminal function can be null.
    cli::ConsoleRegistration form(details, nullptr, err);
    EXPECT_EQ(form.run(person, &request, &result), platform::IDCANCEL);
    // This fixture does not restore the language, so English has to be put back here before
    // another case or test runs.
    strings::selectLanguage(platform::kLangEnglishUS);
    EXPECT_EQ(person.messages, (std::vector<testing_support::ShownMessage>{{platform::MessageKind::Plain, c.message}}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(result, 7);
  }

  // With neither details nor a terminal there is no source for the fields, and the run ends as a
  // cancel without a request.
  cli::ConsoleRegistration noForm(std::nullopt, nullptr, err);
  EXPECT_EQ(noForm.run(person, &request, &result), platform::IDCANCEL);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConsoleRegistrationTest, TerminalAsksAgainAfterAControlCharacter) {
  // Two full rounds of nine answers. The control character in the company is reported only after
  // the email has been given, and the questions then start again from the name.
  std::deque<std::string> answers = {"n", "c\x1B", "d", "", "a1", "a2", "p", "f", "e@x",
                                     "n", "c",     "d", "", "a1", "a2", "p", "f", "e@x"};
  cli::ConsoleRegistration form(std::nullopt, terminal(answers), err);
  EXPECT_EQ(form.run(person, &request, &result), platform::IDOK);
  EXPECT_EQ(person.messages,
            (std::vector<testing_support::ShownMessage>{
                {platform::MessageKind::Plain, u"Company contains a control character. Please remove it"}}));
  ASSERT_EQ(server.requests().size(), 1u);
  // A value is sent as the hex of its bytes followed by a zero byte: c is 63, then 00. The & on
  // both sides rules out a longer value.
  EXPECT_NE(server.requests()[0].body.find("&company=6300&"), std::string::npos) << server.requests()[0].body;
}

TEST_F(ConsoleRegistrationTest, TerminalAsksEachFieldInTabOrderAndAgainWhenTooLong) {
  // The postal code as people type it, its hyphen not counted and not sent.
  std::deque<std::string> answers = {std::string(33, 'n'), "n", "c", "d", "100-0001", "a1", "a2", "p", "f", "e@x"};
  std::vector<std::string> labels;
  cli::ConsoleRegistration form(std::nullopt, terminal(answers, &labels), err);
  EXPECT_EQ(form.run(person, &request, &result), platform::IDOK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(labels, (std::vector<std::string>{"Name: ", "Name: ", "Company: ", "Distributor: ", "P.C.: ", "Address 1: ",
                                              "Address 2: ", "Phone: ", "Fax: ", "Email: "}));
  ASSERT_EQ(server.requests().size(), 1u);
  // The first 24 characters reach just into the third field, which fixes name and company as the
  // first two.
  EXPECT_EQ(server.requests()[0].body.substr(0, 24), "name=6E00&company=6300&d");
  // 100-0001 goes out as the seven digits 1000001, in hex 31 30 30 30 30 30 31, and the closing
  // 00. A hyphen would show as 2D.
  EXPECT_NE(server.requests()[0].body.find("&zip=3130303030303100&"), std::string::npos) << server.requests()[0].body;
}

}  // namespace
