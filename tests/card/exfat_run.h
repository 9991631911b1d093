#pragma once
// Update runs on a real exFAT card (an image mounted with the FUSE driver),
// each against a server of its own; skipped, saying why, where no such card
// can be made.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/catalog_server.h"
#include "tests/support/exfat_card.h"
#include "tests/support/file_lists.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
#include "update/update_job.h"

namespace card_tests {

class ExfatRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (card.unavailable()) GTEST_SKIP() << *card.unavailable();
    record.window = &window;
    record.serialNumber = u"123456789";
    record.password = u"secret";
    record.notifyFlag = 1;
    record.programPath = (card.root() / "meridax.exe").u16string();
    card.write("pass.ini", kPassIni);
  }

  // A server of its own for each list: a path's first answer is its answer.
  void serve(const std::vector<net::FileEntry>& entries, const std::vector<std::string>& contents) {
    server = std::make_unique<testing_support::TestServer>();
    server->reply("/script/update.php", testing_support::Reply{200, testing_support::buildFileList(entries)});
    server->on("/script/get.php", testing_support::filesByIndex(contents));
  }

  update::JobResult run() {
    person = testing_support::ScriptedPerson();
    server->clearRequests();
    update::JobServices services{person, server->baseUrl16(), nullptr, {}};
    return update::runUpdateJob(record, services);
  }

  // The file requests of the last run, end of session left out, sorted:
  // fetches on their way at once reach the server in any order.
  std::vector<std::string> fetched() const {
    std::vector<std::string> bodies;
    for (const auto& request : server->requests()) {
      if (request.path == "/script/get.php" && request.body != "f=-1") bodies.push_back(request.body);
    }
    std::sort(bodies.begin(), bodies.end());
    return bodies;
  }

  // Every name on the card below `folder`, walked as the file system holds it.
  std::vector<std::string> namesBelow(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(card.root() / folder)) {
      names.push_back(std::filesystem::relative(entry.path(), card.root()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr const char* kPassIni = "serial=123456789\r\r\npass=secret\r\r\n";

  testing_support::ExfatCard card;
  std::unique_ptr<testing_support::TestServer> server;
  testing_support::ScriptedPerson person;
  testing_support::RecordingWindow window;
  update::JobRecord record;
};

inline const std::vector<testing_support::ShownMessage> kComplete{
    {platform::MessageKind::Information, strings::kUpdateComplete}};

}  // namespace card_tests
