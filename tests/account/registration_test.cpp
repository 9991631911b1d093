/*
 * Checks how registration details become a request body, how the server's answer becomes a result
 * code, and which details are accepted before sending. The first two tests submit over HTTP to a
 * local test server, one reading the body that arrived and the other varying the reply. The last
 * test needs no server and looks only at required fields and length limits. All start from the
 * same complete set of details and change single fields of it.
 */
#include "account/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui_language.h"
#include "tests/support/test_server.h"

namespace testing_support {
namespace {

// Every field is filled and within its limit, so a test that changes one field knows that the
// change alone causes the result.
account::RegistrationDetails filled() {
  return {u"abc", u"Co", u"Dist", u"1234567", u"Street 1", u"Town", u"+1 555", u"+1 556", u"a@b.example"};
}

// Hex of the UTF-8 bytes and the zero byte, as the server reads them.
constexpr const char* kFilledTail =
    "&company=436F00&distributor=4469737400&zip=3132333435363700&address1=5374726565742031"
    "00&address2=546F776E00&phone=2B312035353500&fax=2B3120353536"
    "00&email=6140622E6578616D706C6500";

// Each case changes only the name, the postal code or the language, and compares the complete
// body, so the order of the fields is checked as well.
TEST(Registration, BodyCarriesEveryFieldAsHexWithItsZeroByte) {
  TestServer server;
  server.reply("/script/register.php", Reply{200, " Done"});
  struct Case {
    const char* what;
    std::u16string name;
    std::u16string zip;
    uint16_t language;
    std::string expected;
  };
  const std::string tail = kFilledTail;
  // Seven digits and the zero byte are 8 bytes, or 16 hex characters. They are replaced by "00",
  // as an empty field still sends its zero byte; the 4 skips "zip=".
  const std::string tailWithoutZip = [&] {
    std::string text = tail;
    text.replace(text.find("zip=") + 4, 16, "00");
    return text;
  }();
  // Japanese sends no language field, while any other language, German included, sends "en". The
  // e-acute shows UTF-8 at work: one character becomes C3A9 and then 00.
  const Case cases[] = {
      {"ASCII, English", u"abc", u"1234567", platform::kLangEnglishUS, "name=61626300" + tail + "&lang=en"},
      {"e-acute", u"\u00e9", u"1234567", platform::kLangEnglishUS, "name=C3A900" + tail + "&lang=en"},
      {"Japanese, Japanese UI", u"\u5c71\u7530", u"1234567", platform::kLangJapanese, "name=E5B1B1E794B000" + tail},
      {"empty postal code", u"abc", u"", platform::kLangJapanese, "name=61626300" + tailWithoutZip},
      {"German UI", u"abc", u"1234567", 0x0407, "name=61626300" + tail + "&lang=en"},
      // The postal code as people write it goes out as its seven digits.
      {"postal code with its hyphen", u"abc", u"123-4567", platform::kLangEnglishUS,
       "name=61626300" + tail + "&lang=en"},
      {"full-width hyphen", u"abc", u"123\uFF0D4567", platform::kLangJapanese, "name=61626300" + tail},
      {"long vowel mark of an input method", u"abc", u"123\u30FC4567", platform::kLangJapanese, "name=61626300" + tail},
  };
  for (const Case& c : cases) {
    server.clearRequests();
    net::HttpRequest request;
    // The expected bodies start with "name=", so the submission must drop what the request already
    // holds.
    request.addParameter(u"serial=1&pwd=2&clientversion=308");  // the login's body before it
    account::RegistrationDetails details = filled();
    details[account::kName] = c.name;
    details[account::kZip] = c.zip;
    EXPECT_EQ(account::submitRegistration(request, details, server.baseUrl16(), c.language), 0) << c.what;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].method, "POST") << c.what;
    EXPECT_EQ(requests[0].path, "/script/register.php") << c.what;
    EXPECT_EQ(requests[0].body, c.expected) << c.what;
  }
}

// The result tells the failures apart: -1 for a transfer that broke off, -2 for a reply that is
// not five bytes long, -3 for five bytes that differ. " Done" with a line end has seven bytes and
// gives -2, while "Done " has five and gives -3.
TEST(Registration, OnlyFiveBytesOfDoneAreAcceptance) {
  TestServer server;
  struct Case {
    Reply reply;
    int32_t expected;
  };
  const Case cases[] = {
      {Reply{200, " Done"}, 0},      {Reply{500, " Done"}, 0},  // the status is never looked at
      {Reply{200, " Done\r\n"}, -2}, {Reply{200, ""}, -2},      {Reply{200, " done"}, -3},
      {Reply{200, "Done "}, -3},     {Reply::cut(" Done"), -1},  // connection cut before the announced length
  };
  for (const Case& c : cases) {
    server.reply("/script/register.php", c.reply);
    net::HttpRequest request;
    EXPECT_EQ(account::submitRegistration(request, filled(), server.baseUrl16(), platform::kLangEnglishUS), c.expected)
        << c.reply.body;
  }
}

TEST(Registration, RequiredFieldsAndLimits) {
  account::RegistrationDetails details = filled();
  EXPECT_TRUE(account::requiredFieldsFilled(details));
  details[account::kZip].clear();
  // The postal code may be empty; the fax, cleared further down, may not.
  EXPECT_TRUE(account::requiredFieldsFilled(details));
  details[account::kFax] = u" ";  // a blank is text
  EXPECT_TRUE(account::requiredFieldsFilled(details));
  details[account::kFax].clear();
  EXPECT_FALSE(account::requiredFieldsFilled(details));

  details = filled();
  // The field count is one past the last field and means that none is over its limit.
  EXPECT_EQ(account::firstFieldOverLimit(details), account::kFieldCount);
  details[account::kName] = std::u16string(32, u'x');
  EXPECT_EQ(account::firstFieldOverLimit(details), account::kFieldCount);
  // The limit itself is allowed: 32 units pass and the 33rd fails.
  details[account::kName] += u'x';
  EXPECT_EQ(account::firstFieldOverLimit(details), account::kName);
  details = filled();
  // Limits count UTF-16 units: seven characters outside the BMP are 14.
  details[account::kZip] = u"\U0001F600\U0001F600\U0001F600\U0001F600";
  // The four characters are 8 units, one more than the seven the postal code may have.
  EXPECT_EQ(account::firstFieldOverLimit(details), account::kZip);
  // The hyphen is no digit: eight characters with it fit, eight digits do not.
  details[account::kZip] = u"100-0001";
  EXPECT_EQ(account::firstFieldOverLimit(details), account::kFieldCount);
  details[account::kZip] = u"10000001";
  EXPECT_EQ(account::firstFieldOverLimit(details), account::kZip);
  // One more than the seven digits, so that there is room to type the hyphen. The name has no such
  // allowance, and both its limits are 32.
  EXPECT_EQ(account::typingLimit(account::kZip), 8);
  EXPECT_EQ(account::typingLimit(account::kName), 32);
}

}  // namespace
}  // namespace testing_support
