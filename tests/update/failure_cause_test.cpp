// A failure's message stays the one every cause shares; the cause beside it
// says what failed (the address, the file on the card) and why.

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/cause.h"
#include "platform/utf.h"
#include "tests/update/job_fixture.h"

namespace testing_support {
namespace {

using platform::MessageKind;

std::u16string u16(const std::string& text) { return platform::utf8ToUtf16(text); }

// The address of a server that has stopped: nothing listens on its port now.
std::string stoppedServerUrl() {
  // The server is destroyed on return, once the address has been copied into the result, which
  // leaves a well-formed address that refuses connections.
  const auto server = std::make_unique<TestServer>();
  return server->baseUrl();
}

class FailureCauseTest : public JobTest {
 protected:
  // Takes the address as a parameter, unlike JobTest::run(), so that a row can aim the job at
  // something other than the fixture's running server.
  update::JobResult runAgainst(const std::string& baseUrl) {
    update::JobServices services{person, u16(baseUrl), nullptr, {}};
    return update::runUpdateJob(record, services);
  }
};

TEST_F(FailureCauseTest, EachFailureTellsItsMessageWithItsCause) {
  const std::string stopped = stoppedServerUrl();
  struct Row {
    const char* what;
    // Called only when the row's turn comes. Rows share one server and one card, so replies and
    // files set up here must not be in place during earlier rows.
    std::function<std::string()> arrange;  // gives the base URL
    ShownMessage message;
    std::string cause;          // expected to start the shown cause
    // The base URL is put before `cause` in the loop, so such rows spell out only the part from
    // "script/" on.
    bool atTestServer = false;  // then the cause begins with its address
  };
  const Row rows[] = {
      {"server down", [&] { return stopped; }, ShownMessage(MessageKind::Plain, strings::kCannotConnect),
       stopped + "script/update.php: " + curl_easy_strerror(CURLE_COULDNT_CONNECT) + " ("},
      {"malformed address, its password not shown", [] { return std::string("http://admin:hunter2@[::1/"); },
       ShownMessage(MessageKind::Plain, strings::kCannotConnect),
       std::string("http://admin@[::1/script/update.php: ") + curl_easy_strerror(CURLE_URL_MALFORMAT)},
      {"server error page",
       [this] {
         server.reply("/script/update.php", Reply{500, "oops"});
         return server.baseUrl();
       },
       ShownMessage(MessageKind::Warning, strings::kInvalidResponse), "script/update.php: HTTP status 500", true},
      {"download cut short",
       [this] {
         server.reply("/script/update.php", Reply{200, buildFileList({makeEntry("a.bin", "contents")})});
         server.reply("/script/get.php", Reply::cut("BFcon"));
         return server.baseUrl();
       },
       ShownMessage(MessageKind::Plain, strings::kDownloadIncomplete1),
       std::string("script/get.php: ") + curl_easy_strerror(CURLE_PARTIAL_FILE), true},
      {"a file where the card needs a folder",
       [this] {
         // With a plain file called maps, the folder for maps\a.bin cannot be made, hence ENOTDIR.
         // The file stays on the card, so the next row uses a name outside maps.
         card.write("maps", "not a folder");
         serveList({makeEntry("maps\\a.bin", "contents")}, {"contents"});
         return server.baseUrl();
       },
       ShownMessage(MessageKind::Plain, u"Cannot create file (1001)"), "maps/a.bin: " + platform::errorText(ENOTDIR)},
      {"a folder where the card needs a file",
       [this] {
         // Writing a file below a.bin makes a.bin itself a folder, so the download cannot take
         // that name.
         card.write("a.bin/keep", "");
         serveList({makeEntry("a.bin", "contents")}, {"contents"});
         return server.baseUrl();
       },
       ShownMessage(MessageKind::Plain, u"Cannot create file (1)"), "a.bin: " + platform::errorText(EISDIR)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Messages pile up in the person, so a new one makes front() the first message of this row's
    // run.
    person = ScriptedPerson();
    runAgainst(row.arrange());
    // Fatal, because front() on an empty vector is undefined. A row that shows nothing ends the
    // whole test here.
    ASSERT_FALSE(person.messages.empty());
    EXPECT_EQ(person.messages.front(), row.message);
    const std::string cause = platform::utf16ToUtf8(person.messages.front().cause);
    const std::string expected = row.atTestServer ? server.baseUrl() + row.cause : row.cause;
    // Only the start is compared, as the "server down" row stops at " (" and leaves the details
    // after it open. A cause shorter than expected is no error for substr; it simply compares
    // unequal.
    EXPECT_EQ(cause.substr(0, expected.size()), expected) << cause;
    // Checked for every row, though only the malformed address contains the password. There the
    // user name admin must remain while the password is gone.
    EXPECT_EQ(cause.find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace testing_support
