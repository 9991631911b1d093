#pragma once
// An update job against the recording server, on a temporary card.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/file_lists.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
#include "update/update_job.h"

namespace testing_support {

class JobTest : public ::testing::Test {
 protected:
  JobTest() {
    record.window = &window;
    record.serialNumber = u"123456789";
    record.password = u"secret";
    record.notifyFlag = 1;
    record.programPath = (card.root() / "meridax.exe").u16string();
  }

  // update.php answers with `reply`; get.php serves the files by index.
  void serveList(const std::vector<net::FileEntry>& entries, const std::vector<std::string>& contents) {
    server.reply("/script/update.php", Reply{200, buildFileList(entries), {{"Set-Cookie", "sid=42; Path=/"}}});
    serveFiles(contents);
  }
  void serveFiles(const std::vector<std::string>& contents) {
    server.on("/script/get.php", [contents](const RecordedRequest& request) {
      const int index = std::stoi(request.body.substr(2));
      if (index < 0 || index >= static_cast<int>(contents.size())) return Reply{200, "bye"};
      return Reply{200, "BF" + contents[static_cast<size_t>(index)]};
    });
  }

  update::JobResult run() {
    update::JobServices services{
        person, server.baseUrl16(), nullptr,
        [this](const update::JobRecord&, std::string_view reply, net::HttpRequest&, platform::Person&) {
          clientUpdateReplies.emplace_back(reply);
          return strings::kNoText;
        }};
    services.stallTimeout = stallTimeout;
    services.connections = connections;
    return update::runUpdateJob(record, services);
  }

  // "METHOD /path body" for every request the server saw.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      out.push_back(request.method + " " + request.path + " " + request.body);
    }
    return out;
  }

  // The same, the requests between the first and the last sorted: fetches
  // on their way at once reach the server in any order.
  std::vector<std::string> traceOfOverlappedFetches() const {
    std::vector<std::string> out = trace();
    if (out.size() > 2) std::sort(out.begin() + 1, out.end() - 1);
    return out;
  }

  TempCard card;
  TestServer server;
  ScriptedPerson person;
  RecordingWindow window;
  update::JobRecord record;
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
  size_t connections = update::kDefaultConnections;
  std::vector<std::string> clientUpdateReplies;
};

}  // namespace testing_support
