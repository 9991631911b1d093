#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selfupdate/client_update.h"
#include "tests/proxy/forward_proxy.h"
#include "tests/proxy/wine_registry_text.h"
#include "tests/support/file_lists.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "update/update_job.h"

namespace {

using testing_support::ForwardProxy;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::TestServer;

// A whole update run with the real proxy discovery: the update check, the log
// upload, two file fetches and the end-of-session request. Where the
// machine's settings name the test's proxy, every one of them must reach the
// server through it.
class ProxiedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::inDesktopSession()) {
      GTEST_SKIP() << "a desktop session's own proxy settings would take precedence";
    }
    const std::vector<net::FileEntry> entries = {
        testing_support::makeEntry("data\\a.bin", "alpha"),
        testing_support::makeEntry("b.txt", "bravo"),
    };
    server.reply("/script/update.php", Reply{200, testing_support::buildFileList(entries)});
    server.on("/script/get.php", [](const RecordedRequest& request) {
      if (request.body == "f=0") return Reply{200, "BFalpha"};
      if (request.body == "f=1") return Reply{200, "BFbravo"};
      return Reply{200, "ok"};
    });
    server.reply("/script/logsetdir.php", Reply{200, "ok"});
    server.reply("/script/logupload.php", Reply{200, "ok"});

    environment.clearProxySettings();
    // Discovery asks about the configured server, so it must be this one.
    environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  }

  update::JobResult runJob() {
    card.write("logs/day1/run.log", "log line\n");
    update::JobRecord record;
    record.serialNumber = u"K310-0001";
    record.password = u"secret";
    record.programPath = (card.root() / "meridax.exe").u16string();
    update::JobServices services = update::defaultJobServices(person, &selfupdate::runClientUpdate);
    services.baseUrl = server.baseUrl16();
    return update::runUpdateJob(record, services);
  }

  // The request lines the proxy must have seen for the server's requests.
  std::vector<std::string> expectedRequestLines() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& request : server.requests()) {
      lines.push_back(request.method + " http://127.0.0.1:" + std::to_string(server.port()) + request.path +
                      " HTTP/1.1");
    }
    return lines;
  }

  testing_support::ScopedEnvironment environment;
  testing_support::TempCard card;
  TestServer server;
  ForwardProxy proxy;
  testing_support::ScriptedPerson person;
};

TEST_F(ProxiedUpdate, EveryRequestOfTheRunGoesThroughTheDiscoveredProxy) {
  struct Case {
    const char* name;
    bool environmentProxy;  // http_proxy names the proxy
    bool wineProxy;         // the Wine prefix's WinHttpSettings names it
  };
  // libcurl reads http_proxy on its own too; the Wine prefix is read by
  // discovery alone, so that case shows discovery's answer reaching every
  // request object of the job.
  const Case cases[] = {
      {"http_proxy", true, false},
      {"WinHttpSettings of the Wine prefix", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    std::filesystem::remove_all(card.root() / "data");
    std::filesystem::remove(card.root() / "b.txt");
    testing_support::ScopedEnvironment caseEnvironment;
    const auto prefix = card.root() / ("prefix-" + std::to_string(&c - cases));
    std::filesystem::create_directories(prefix);
    caseEnvironment.set("WINEPREFIX", prefix.string());
    if (c.environmentProxy) caseEnvironment.set("http_proxy", proxy.url());
    if (c.wineProxy) {
      const std::string text = proxy.hostAndPort();
      card.write(
          prefix / "system.reg",
          testing_support::wineSystemReg("\"WinHttpSettings\"=" + testing_support::wineHex(testing_support::winHttpBlob(
                                                                      24, 0, 3, static_cast<uint32_t>(text.size()),
                                                                      text + std::string(4, '\0')))));
    }
    const size_t linesBefore = proxy.requestLines().size();

    EXPECT_EQ(runJob().outcome, update::JobOutcome::Completed);
    EXPECT_EQ(card.read("data/a.bin"), "alpha");
    EXPECT_EQ(card.read("b.txt"), "bravo");

    const std::vector<RecordedRequest> requests = server.requests();
    std::vector<std::string> summary;
    for (const RecordedRequest& request : requests) {
      const bool isFetch = request.path == "/script/get.php";
      summary.push_back(request.method + " " + request.path + (isFetch ? " " + request.body : ""));
      EXPECT_EQ(request.header("Via"), ForwardProxy::kViaHeader) << request.path;
    }
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "POST /script/update.php",
                           "POST /script/logsetdir.php",
                           "POST /script/logupload.php",
                           "POST /script/get.php f=0",
                           "POST /script/get.php f=1",
                           "POST /script/get.php f=-1",
                       }));
    const std::vector<std::string> allLines = proxy.requestLines();
    EXPECT_EQ(std::vector<std::string>(allLines.begin() + static_cast<long>(linesBefore), allLines.end()),
              expectedRequestLines());
  }
}

// The control: with no proxy named anywhere the same run goes straight to the
// server, and the proxy hears nothing of it. What it records above comes from
// the settings the run found.
TEST_F(ProxiedUpdate, WithoutAProxySettingTheRunGoesDirect) {
  environment.set("WINEPREFIX", (card.root() / "empty-prefix").string());
  EXPECT_EQ(runJob().outcome, update::JobOutcome::Completed);
  ASSERT_EQ(server.requests().size(), 6u);
  for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.header("Via"), "");
  EXPECT_TRUE(proxy.requestLines().empty());
}

}  // namespace
