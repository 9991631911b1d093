#include "account/change_user_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui_language.h"
#include "tests/support/scripted_person.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"

namespace testing_support {
namespace {

using platform::MessageKind;

ShownMessage message(MessageKind kind, strings::StringId id) { return {kind, strings::lookup(id)}; }

account::RegistrationDetails someDetails() { return {u"n", u"c", u"d", u"", u"a1", u"a2", u"p", u"f", u"e@x.example"}; }

class ChangeUserInfoTest : public ::testing::Test {
 protected:
  // The scripted form fills in the details and submits them for real, on the
  // flow's request object.
  ChangeUserInfoTest() {
    person.agreementResult = platform::IDOK;
    person.registration = [this](net::HttpRequest* request, int32_t* result) {
      EXPECT_EQ(*result, 0);
      if (formAnswer == platform::IDOK) {
        *result = account::submitRegistration(*request, someDetails(), server.baseUrl16(), platform::kLangEnglishUS);
      }
      return formAnswer;
    };
  }

  bool run() {
    account::ChangeUserInfoServices services{person, server.baseUrl16(), nullptr,
                                             [this](const std::u16string& text) { statusShown.push_back(text); }};
    return account::runChangeUserInfo(input, services);
  }

  TestServer server;
  ScriptedPerson person;
  int formAnswer = platform::IDOK;
  account::ChangeUserInfoInput input{u"12345", u"pw&x", true};
  std::vector<std::u16string> statusShown;
};

TEST_F(ChangeUserInfoTest, VerdictsLeadToTheirMessages) {
  const std::string notice = "Client Update: http://host/new.exe";
  struct Case {
    const char* what;
    Reply loginReply;
    std::vector<int> answers;
    int form;
    std::string registerReply;
    int formRuns;
    std::vector<ShownMessage> expected;
  };
  const Case cases[] = {
      {"cut connection",
       Reply{200, "U.", {}, true},
       {},
       0,
       "",
       0,
       {message(MessageKind::Plain, strings::kCannotConnect)}},
      {"one byte U", Reply{200, "U"}, {}, 0, "", 0, {message(MessageKind::Plain, strings::kInvalidResponse)}},
      {"short client notice",
       Reply{200, notice.substr(0, 21)},
       {},
       0,
       "",
       0,
       {message(MessageKind::Plain, strings::kInvalidResponse)}},
      {"client notice", Reply{200, notice}, {}, 0, "", 0, {message(MessageKind::Plain, strings::kClientUpdateFirst)}},
      {"C with another address",
       Reply{200, "Client Update: ftp://host/x"},
       {},
       0,
       "",
       0,
       {message(MessageKind::Plain, strings::kInvalidResponse)}},
      {"lower-case u", Reply{200, "u."}, {}, 0, "", 0, {message(MessageKind::Warning, strings::kInvalidResponse)}},
      {"wrong login", Reply{403, "I\n"}, {}, 0, "", 0, {message(MessageKind::Plain, strings::kIncorrectCredentials)}},
      {"unconfirmed, No",
       Reply{200, "P\n"},
       {platform::IDNO},
       0,
       "",
       0,
       {message(MessageKind::Question, strings::kConfirmationPending)}},
      {"unconfirmed, Yes, accepted",
       Reply{200, "P\n"},
       {platform::IDYES},
       platform::IDOK,
       " Done",
       1,
       {message(MessageKind::Question, strings::kConfirmationPending),
        message(MessageKind::Information, strings::kCheckConfirmationEmail)}},
      {"list, form cancelled",
       Reply{200, std::string("L\0..", 4)},
       {},
       platform::IDCANCEL,
       "",
       1,
       {message(MessageKind::Error, strings::kRegistrationRequired)}},
      {"unregistered, accepted",
       Reply{200, "U\n"},
       {},
       platform::IDOK,
       " Done",
       1,
       {message(MessageKind::Information, strings::kCheckConfirmationEmail)}},
      {"unregistered, lower-case done",
       Reply{200, "U\n"},
       {},
       platform::IDOK,
       " done",
       1,
       {message(MessageKind::Warning, strings::kRegistrationNoConnection)}},
      {"unregistered, done with line end",
       Reply{200, "U\n"},
       {},
       platform::IDOK,
       " Done\r\n",
       1,
       {message(MessageKind::Warning, strings::kRegistrationNoConnection)}},
  };
  for (const Case& c : cases) {
    person.messages.clear();
    person.registrationRuns = 0;
    person.questionAnswers.assign(c.answers.begin(), c.answers.end());
    formAnswer = c.form;
    server.reply("/script/update.php", c.loginReply);
    server.reply("/script/register.php", Reply{200, c.registerReply});
    server.clearRequests();
    statusShown.clear();

    const bool accepted = c.registerReply == " Done";
    EXPECT_EQ(run(), accepted) << c.what;
    EXPECT_EQ(person.messages, c.expected) << c.what;
    EXPECT_EQ(person.registrationRuns, c.formRuns) << c.what;
    EXPECT_EQ(statusShown, std::vector<std::u16string>{strings::lookup(strings::kConnecting)}) << c.what;
    EXPECT_EQ(server.requests().size(), c.form == platform::IDOK ? 2u : 1u) << c.what;
  }
}

TEST_F(ChangeUserInfoTest, RegistrationFollowsTheLoginOnItsCookies) {
  server.reply("/script/update.php", Reply{200, "U\n", {{"Set-Cookie", "sid=42; Path=/"}}});
  server.reply("/script/register.php", Reply{200, " Done"});
  input.notify = false;
  EXPECT_TRUE(run());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // As typed, unescaped, and nothing for the news when they are not wanted.
  EXPECT_EQ(requests[0].body, "serial=12345&pwd=pw&x&clientversion=308");
  EXPECT_EQ(requests[1].path, "/script/register.php");
  EXPECT_EQ(requests[1].cookie, "sid=42");
  EXPECT_EQ(requests[1].body.substr(0, 13), "name=6E00&com");
}

TEST_F(ChangeUserInfoTest, RefusalsBeforeTheLoginSendNothing) {
  struct Case {
    const char* what;
    std::u16string serial, password;
    int agreement;
    int agreementRuns;
    ShownMessage expected;
  };
  const Case cases[] = {
      {"no password", u"12345", u"", platform::IDOK, 0, message(MessageKind::Plain, strings::kNeedCredentials)},
      {"no serial", u"", u"pw", platform::IDOK, 0, message(MessageKind::Plain, strings::kNeedCredentials)},
      {"policy denied", u"12345", u"pw", platform::IDCANCEL, 1,
       message(MessageKind::Warning, strings::kRegistrationIncomplete)},
      {"policy not shown", u"12345", u"pw", -1, 1, message(MessageKind::Warning, strings::kRegistrationIncomplete)},
  };
  for (const Case& c : cases) {
    person = ScriptedPerson();
    person.agreementResult = c.agreement;
    input.serialNumber = c.serial;
    input.password = c.password;
    statusShown.clear();
    EXPECT_FALSE(run()) << c.what;
    EXPECT_EQ(person.messages, std::vector{c.expected}) << c.what;
    EXPECT_EQ(person.agreementRuns, c.agreementRuns) << c.what;
    EXPECT_EQ(person.registrationRuns, 0) << c.what;
    EXPECT_TRUE(statusShown.empty()) << c.what;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace testing_support
