// script/manual.php and the PDF download, met by the program's own manual
// download, so the server is checked against the client it serves.

#include "server/manual_script.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manual/manual_download.h"
#include "platform/utf.h"
#include "server/update_server.h"
#include "server_test_files.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "text/string_table.h"
#include "update/progress_state.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using server_test::ScratchDir;

// Each test brings up a real server on loopback with start() and runs the client's download()
// against it. Members are destroyed in reverse order, so the server goes before the scratch
// directory whose files it serves.
class ManualScript : public ::testing::Test {
 protected:
  // May be called again within a test: the new server replaces the one in m_server. A failed
  // assertion here returns only from this helper, not from the test.
  void start(const fs::path& pdf, const std::function<void(ServerSettings&)>& adjust = {}) {
    std::vector<std::string> problems;
    ServerSettings settings;
    // Runs first, so the catalog, accounts and log callbacks set below win over whatever it put
    // there.
    if (adjust) adjust(settings);
    settings.catalog = m_dir.root() / "catalog";
    fs::create_directories(settings.catalog);
    settings.accounts = Accounts::parse("1001:pw&1\nU 2001:pw\nI 3001:pw\n", problems);
    settings.warn = [](const std::string&) {};
    settings.requestLog = [](const std::string&) {};
    m_server = std::make_unique<UpdateServer>(std::move(settings));
    addManualScript(*m_server, pdf);
    // Port 0 lets the system pick a free port, so url() and port() have to be read anew after each
    // start.
    ASSERT_TRUE(m_server->start("127.0.0.1", 0));
  }

  // The program's download with these credentials; the proposed name and
  // what was saved in `saved`.
  manual::ManualResult download(const std::u16string& serial, const std::u16string& password) {
    update::JobRecord record;
    record.window = &m_window;
    record.serialNumber = serial;
    record.password = password;
    manual::ManualServices services{m_person,
                                    platform::utf8ToUtf16(m_server->url()),
                                    nullptr,
                                    [this](const std::u16string& name) -> std::optional<fs::path> {
                                      // Answers the question where to save without a dialog: the
                                      // name offered is kept for the test, and the path returned
                                      // is the same whatever that name was.
                                      m_proposed = name;
                                      return m_dir.root() / "saved.pdf";
                                    },
                                    {}};
    return manual::runManualDownload(record, services);
  }

  ScratchDir m_dir;
  std::unique_ptr<UpdateServer> m_server;
  testing_support::ScriptedPerson m_person;
  testing_support::RecordingWindow m_window;
  std::u16string m_proposed;
};

TEST_F(ManualScript, AnAcceptedDeviceGetsTheAddressAndTheWholePdf) {
  // Larger than one receive buffer, so the length announced matters.
  std::string pdf = "%PDF-1.4\n";
  while (pdf.size() < 600 * 1024) pdf += static_cast<char>(pdf.size() % 251);
  // The filler repeats every 251 bytes and holds zero bytes and line ends, so a lost 1024-byte
  // block, a cut at a zero or a text-mode conversion would show in the comparison.
  start(m_dir.write("files/demo-manual.pdf", pdf));

  // A U account gets the manual just as a plain one does.
  for (const std::u16string serial : {u"1001", u"2001"}) {
    ASSERT_EQ(download(serial, serial == u"1001" ? u"pw&1" : u"pw"), manual::ManualResult::Saved);
    EXPECT_EQ(m_proposed, u"demo-manual.pdf");
    std::ifstream saved(m_dir.root() / "saved.pdf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), pdf);
    // Without this the second pass could compare the file left by the first.
    fs::remove(m_dir.root() / "saved.pdf");
  }
  EXPECT_TRUE(m_person.messages.empty());

  // Announced up front, so the window's bar knows its maximum.
  CURL* curl = curl_easy_init();
  const std::string address = m_server->url() + "manual/demo-manual.pdf";
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Asks for the headers alone; the length must come from them, not from counting a body.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  // curl reports -1 for an unknown length too, so a reply that announces none fails the
  // comparison.
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(curl);
  EXPECT_EQ(length, static_cast<curl_off_t>(pdf.size()));
}

TEST_F(ManualScript, TheLinkNamesThePublicAddressNeverAnUntrustedHost) {
  struct Case {
    const char* what;
    std::string publicUrl;
    bool trustHostHeader;
    std::string base;  // "" : the address the server listens on
  };
  // The public URL wins over the Host header, which counts only when trusted; with neither, the
  // listening address is used.
  const Case cases[] = {
      {"neither", "", false, ""},
      // Devices take the manual only from an http:// address.
      {"public URL", "https://update.example.com/", false, "http://update.example.com/"},
      {"public URL over a trusted Host", "https://update.example.com/", true, "http://update.example.com/"},
      {"trusted Host", "", true, "http://evil.example:81/"},
  };
  for (const Case& c : cases) {
    if (m_server) m_server->stop();
    start(m_dir.write("files/demo-manual.pdf", "%PDF"), [&](ServerSettings& settings) {
      settings.publicUrl = c.publicUrl;
      settings.trustHostHeader = c.trustHostHeader;
    });
    httplib::Client device("127.0.0.1", m_server->port());
    // The & in the password is sent unescaped, yet the login must succeed: read only up to the &,
    // it would be "pw", which is refused for 1001.
    const auto reply = device.Post("/script/manual.php", {{"Host", "evil.example:81"}}, "serial=1001&pwd=pw&1",
                                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->body, "PDF AT: " + (c.base.empty() ? m_server->url() : c.base) + "manual/demo-manual.pdf")
        << c.what;
  }
}

TEST_F(ManualScript, OtherDevicesAndAServerWithoutManualGetNoAddress) {
  start(m_dir.write("files/demo-manual.pdf", "%PDF"));
  const std::pair<std::u16string, std::u16string> refused[] = {
      {u"1001", u"wrong"}, {u"1001", u"pw"}, {u"9999", u"pw&1"}, {u"3001", u"pw"}};
  for (const auto& [serial, password] : refused) {
    EXPECT_EQ(download(serial, password), manual::ManualResult::NotSaved);
  }
  m_server->stop();
  // An empty path means no manual; the credentials below are good, so only that can cause the
  // refusal.
  start({});
  EXPECT_EQ(download(u"1001", u"pw&1"), manual::ManualResult::NotSaved);

  const testing_support::ShownMessage invalid{platform::MessageKind::Plain, strings::lookup(strings::kInvalidResponse)};
  // Four refused logins and one missing manual make five messages, all alike, so the person is not
  // told which reason applied.
  EXPECT_EQ(m_person.messages, std::vector<testing_support::ShownMessage>(5, invalid));
  EXPECT_FALSE(fs::exists(m_dir.root() / "saved.pdf"));
}

TEST(ManualDownloadPath, IsTheStemWhenItIsAPlainName) {
  // Only the last extension is dropped, so the dot in v3.08 stays. A space, a question mark or
  // non-ASCII letters, as below, make the whole name fall back to "manual".
  EXPECT_EQ(manualDownloadPath("/srv/MERIDAX-manual_v3.08.pdf"), "manual/MERIDAX-manual_v3.08.pdf");
  EXPECT_EQ(manualDownloadPath("/srv/manual"), "manual/manual.pdf");
  EXPECT_EQ(manualDownloadPath("/srv/a b?.pdf"), "manual/manual.pdf");
  EXPECT_EQ(manualDownloadPath("/srv/取扱説明書.pdf"), "manual/manual.pdf");
}

}  // namespace
}  // namespace server
