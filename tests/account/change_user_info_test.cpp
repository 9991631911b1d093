/*
 * Runs the flow for changing user details against a scripted HTTP server and a scripted person,
 * and checks what is shown, what is sent and what comes back. The fixture holds both, along with
 * the input and the status texts, and each test sets replies and answers before it calls run(). A
 * login reply from update.php decides whether a message ends the flow or the registration form
 * opens. The form's callback then submits for real to register.php on the request object that did
 * the login, so the cookies and bodies the server saw can be checked too.
 */
#include "account/change_user_info.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui_language.h"
#include "platform/utf.h"
#include "tests/support/scripted_person.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"

namespace testing_support {
namespace {

using platform::MessageKind;

// Values short enough to check by eye in a request body. The fourth, the postal code, is left
// empty, which the form allows.
account::RegistrationDetails someDetails() { return {u"n", u"c", u"d", u"", u"a1", u"a2", u"p", u"f", u"e@x.example"}; }

class ChangeUserInfoTest : public ::testing::Test {
 protected:
  // The scripted form fills in the details and submits them for real, on the
  // flow's request object.
  ChangeUserInfoTest() {
    person.agreementResult = platform::IDOK;
    // The callback captures the fixture and reads formAnswer when the form runs, not when it is
    // set up. A test can therefore change the answer between runs without installing a new
    // callback.
    person.registration = [this](net::HttpRequest* request, int32_t* result) {
      // The result has to arrive as 0, because a cancelled form leaves it untouched.
      EXPECT_EQ(*result, 0);
      // Only OK submits. Any other answer returns without a request, which is why the request
      // counts below depend on the form's answer.
      if (formAnswer == platform::IDOK) {
        *result = account::submitRegistration(*request, someDetails(), server.baseUrl16(), platform::kLangEnglishUS);
      }
      return formAnswer;
    };
  }

  // Reads input and formAnswer as they stand at the call, so tests change those members first.
  // statusShown grows with each run and has to be cleared between runs that are checked
  // separately.
  bool run() {
    account::ChangeUserInfoServices services{person, server.baseUrl16(), nullptr,
                                             [this](const std::u16string& text) { statusShown.push_back(text); }};
    return account::runChangeUserInfo(input, services);
  }

  TestServer server;
  ScriptedPerson person;
  int formAnswer = platform::IDOK;
  // The "&" in the password is there for the cookie test, which shows that it reaches the login
  // body unescaped.
  account::ChangeUserInfoInput input{u"12345", u"pw&x", true};
  std::vector<std::u16string> statusShown;
};

// One row for each login reply, with the person's answers and the messages expected in order. The
// fixture is shared by all rows, so the loop resets whatever an earlier row left behind.
TEST_F(ChangeUserInfoTest, VerdictsLeadToTheirMessages) {
  const std::string notice = "Client Update: http://host/new.exe";
  struct Verdict {
    const char* what;
    Reply loginReply;
    std::vector<int> answers = {};  // to the questions, in order
    // 0 stands for a form that is not expected to open. It differs from IDOK, so such a row
    // expects a single request.
    int form = 0;                   // how the registration form ends
    std::string registerReply = {};
    int formRuns = 0;
    std::vector<ShownMessage> expected = {};
    // How the cause of the last message begins after the server's address;
    // empty for a message without one.
    std::string cause = {};
  };
  // Members a row doesn't name keep the defaults above. The list replies pass a length of 4
  // because they contain a zero byte: built from the literal alone, the string would end after
  // "L".
  const Verdict verdicts[] = {
      {.what = "cut connection",
       .loginReply = Reply::cut("U."),
       .expected = {{MessageKind::Plain, strings::kCannotConnect}},
       .cause = std::string("script/update.php: ") + curl_easy_strerror(CURLE_PARTIAL_FILE)},
      {.what = "one byte U",
       .loginReply = Reply{200, "U"},
       .expected = {{MessageKind::Plain, strings::kInvalidResponse}},
       .cause = "script/update.php: HTTP status 200"},
      {.what = "short client notice",
       .loginReply = Reply{200, notice.substr(0, 21)},
       .expected = {{MessageKind::Plain, strings::kInvalidResponse}},
       .cause = "script/update.php: HTTP status 200"},
      {.what = "client notice",
       .loginReply = Reply{200, notice},
       .expected = {{MessageKind::Plain, strings::kClientUpdateFirst}}},
      {.what = "C with another address",
       .loginReply = Reply{200, "Client Update: ftp://host/x"},
       .expected = {{MessageKind::Plain, strings::kInvalidResponse}},
       .cause = "script/update.php: HTTP status 200"},
      {.what = "lower-case u",
       .loginReply = Reply{200, "u."},
       .expected = {{MessageKind::Warning, strings::kInvalidResponse}},
       .cause = "script/update.php: HTTP status 200"},
      {.what = "wrong login",
       .loginReply = Reply{403, "I\n"},
       .expected = {{MessageKind::Plain, strings::kIncorrectCredentials}}},
      {.what = "unconfirmed, No",
       .loginReply = Reply{200, "P\n"},
       .answers = {platform::IDNO},
       .expected = {{MessageKind::Question, strings::kConfirmationPending}}},
      {.what = "unconfirmed, Yes, accepted",
       .loginReply = Reply{200, "P\n"},
       .answers = {platform::IDYES},
       .form = platform::IDOK,
       .registerReply = " Done",
       .formRuns = 1,
       .expected = {{MessageKind::Question, strings::kConfirmationPending},
                    {MessageKind::Information, strings::kCheckConfirmationEmail}}},
      // Cancel changed nothing, whether or not the device was registered.
      {.what = "list, form cancelled",
       .loginReply = Reply{200, std::string("L\0..", 4)},
       .form = platform::IDCANCEL,
       .formRuns = 1,
       .expected = {{MessageKind::Information, strings::kUserInfoUnchanged}}},
      {.what = "unregistered, form cancelled",
       .loginReply = Reply{200, "U\n"},
       .form = platform::IDCANCEL,
       .formRuns = 1,
       .expected = {{MessageKind::Information, strings::kUserInfoUnchanged}}},
      // A registered device's details went out; a mail only to a new address.
      {.what = "list, accepted",
       .loginReply = Reply{200, std::string("L\0..", 4)},
       .form = platform::IDOK,
       .registerReply = " Done",
       .formRuns = 1,
       .expected = {{MessageKind::Information, strings::kUserInfoSent}}},
      {.what = "unregistered, accepted",
       .loginReply = Reply{200, "U\n"},
       .form = platform::IDOK,
       .registerReply = " Done",
       .formRuns = 1,
       .expected = {{MessageKind::Information, strings::kCheckConfirmationEmail}}},
      {.what = "unregistered, lower-case done",
       .loginReply = Reply{200, "U\n"},
       .form = platform::IDOK,
       .registerReply = " done",
       .formRuns = 1,
       .expected = {{MessageKind::Warning, strings::kRegistrationNoConnection}},
       .cause = "script/register.php: HTTP status 200"},
      {.what = "unregistered, done with line end",
       .loginReply = Reply{200, "U\n"},
       .form = platform::IDOK,
       .registerReply = " Done\r\n",
       .formRuns = 1,
       .expected = {{MessageKind::Warning, strings::kRegistrationNoConnection}},
       .cause = "script/register.php: HTTP status 200"},
  };
  for (const Verdict& row : verdicts) {
    SCOPED_TRACE(row.what);
    // Messages and the count of form runs pile up in the person, so without this reset a row would
    // also be judged by the rows before it.
    person.messages.clear();
    person.registrationRuns = 0;
    // Replaces the queue, so an answer that an earlier row did not use cannot serve this row's
    // question.
    person.questionAnswers.assign(row.answers.begin(), row.answers.end());
    formAnswer = row.form;
    server.reply("/script/update.php", row.loginReply);
    // Set for every row, even those that should never register. An unexpected registration then
    // gets an empty body and is caught by the request count.
    server.reply("/script/register.php", Reply{200, row.registerReply});
    server.clearRequests();
    statusShown.clear();

    // The flow reports success only for the exact five bytes. Both " done" and " Done" with a line
    // end must give false, as must each row that never submits.
    const bool accepted = row.registerReply == " Done";
    EXPECT_EQ(run(), accepted);
    EXPECT_EQ(person.messages, row.expected);
    // Only the last message is looked at. In the row with a question and then an information, that
    // is the information.
    const std::string cause = person.messages.empty() ? "" : platform::utf16ToUtf8(person.messages.back().cause);
    const std::string expectedCause = row.cause.empty() ? "" : server.baseUrl() + row.cause;
    // A prefix is compared, so whatever follows the status or the curl text is left open. With no
    // cause expected the prefix is empty and this check passes for any text.
    EXPECT_EQ(cause.substr(0, expectedCause.size()), expectedCause);
    // Closes the gap the prefix check leaves: a message that should carry no cause fails here if
    // it has one.
    EXPECT_EQ(cause.empty(), expectedCause.empty()) << cause;
    EXPECT_EQ(person.registrationRuns, row.formRuns);
    // Exactly one status text is expected, also in the rows where a registration follows the
    // login.
    EXPECT_EQ(statusShown, std::vector<std::u16string>{strings::lookup(strings::kConnecting)});
    // The login is always sent. The registration is the second request, sent only when the form
    // ends with OK: a cancelled form gives 1, an accepted one 2, whatever the server then says.
    EXPECT_EQ(server.requests().size(), row.form == platform::IDOK ? 2u : 1u);
  }
}

// The registration must go out on the session the login opened, and its body must not carry the
// login's fields along.
TEST_F(ChangeUserInfoTest, RegistrationFollowsTheLoginOnItsCookies) {
  server.reply("/script/update.php", Reply{200, "U\n", {{"Set-Cookie", "sid=42; Path=/"}}});
  server.reply("/script/register.php", Reply{200, " Done"});
  input.notify = false;
  EXPECT_TRUE(run());
  const auto requests = server.requests();
  // Fatal on purpose: the checks below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  // As typed, unescaped, and nothing for the news when they are not wanted.
  EXPECT_EQ(requests[0].body, "serial=12345&pwd=pw&x&clientversion=308");
  EXPECT_EQ(requests[1].path, "/script/register.php");
  // Only the name and value come back; the Path attribute is for the client and is not sent.
  EXPECT_EQ(requests[1].cookie, "sid=42");
  // "n" is the byte 6E, followed by its zero byte 00. The 13 characters are "name=" (5), "6E00"
  // (4) and "&com" (4), so the body starts with the name and not with the serial of the login.
  EXPECT_EQ(requests[1].body.substr(0, 13), "name=6E00&com");
}

// Missing credentials and a policy that is not accepted both end the flow before any connection is
// made.
TEST_F(ChangeUserInfoTest, RefusalsBeforeTheLoginSendNothing) {
  struct Refusal {
    const char* what;
    std::u16string serial = u"12345";
    std::u16string password = u"pw";
    int agreement = platform::IDOK;
    // The rows without credentials keep 0 although their agreement would be OK, which shows that
    // credentials are checked before the policy is offered.
    int agreementRuns = 0;
    ShownMessage expected;
  };
  const Refusal refusals[] = {
      {.what = "no password", .password = u"", .expected = {MessageKind::Plain, strings::kNeedCredentials}},
      {.what = "no serial", .serial = u"", .expected = {MessageKind::Plain, strings::kNeedCredentials}},
      {.what = "policy denied",
       .agreement = platform::IDCANCEL,
       .agreementRuns = 1,
       .expected = {MessageKind::Warning, strings::kRegistrationIncomplete}},
      {.what = "policy not shown",
       .agreement = -1,
       .agreementRuns = 1,
       .expected = {MessageKind::Warning, strings::kRegistrationIncomplete}},
  };
  for (const Refusal& row : refusals) {
    SCOPED_TRACE(row.what);
    // A new person clears messages and counters and also drops the form callback set by the
    // fixture. The agreement has to be set after this line, or it would be lost.
    person = ScriptedPerson();
    person.agreementResult = row.agreement;
    input.serialNumber = row.serial;
    input.password = row.password;
    statusShown.clear();
    EXPECT_FALSE(run());
    EXPECT_EQ(person.messages, std::vector{row.expected});
    EXPECT_EQ(person.agreementRuns, row.agreementRuns);
    EXPECT_EQ(person.registrationRuns, 0);
    EXPECT_TRUE(statusShown.empty());
  }
  // The request log is not cleared between rows, so this one check covers all of them.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace testing_support
