#pragma once
// A card with a log folder, a recording server for the two log scripts, and
// one timeline in which the server's requests and the walk's deletions appear
// in the order they happened.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "update/log_upload.h"

namespace logs_test {

namespace fs = std::filesystem;
using testing_support::RecordedRequest;
using testing_support::Reply;

class LogWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::HttpRequest::setCurrent(&session);
    update::clearUploadErrorFlag();
    server.on("/script/logsetdir.php", [this](const RecordedRequest& request) {
      note("announce " + request.body);
      return announceReply(request);
    });
    server.on("/script/logupload.php", [this](const RecordedRequest& request) {
      std::string name = "?";
      for (const auto& part : request.parts) {
        if (part.name == "name") name = part.content;
      }
      int index;
      {
        std::lock_guard lock(m_mutex);
        index = m_uploads++;
      }
      note("upload " + name);
      return uploadReply(index);
    });
  }
  void TearDown() override { net::HttpRequest::setCurrent(nullptr); }

  fs::path logFolder() const { return card.root() / "logs"; }

  // Real deletions that also enter the timeline, named relative to the card.
  // The removal of `failing` (a card name) is attempted but fails.
  update::LogDeletion recordingDeletion(const std::string& failing = {}) {
    update::LogDeletion deletion;
    deletion.removeFile = [this, failing](const platform::CardDirectory& folder, std::string_view name,
                                          const fs::path& path) {
      note("delete " + cardName(path));
      return cardName(path) != failing && update::LogDeletion::unlinkFile(folder, name, path);
    };
    deletion.removeDirectory = [this, failing](const platform::CardDirectory& folder, std::string_view name,
                                               const fs::path& path) {
      note("rmdir " + cardName(path));
      return cardName(path) != failing && update::LogDeletion::removeEmptyDirectory(folder, name, path);
    };
    return deletion;
  }

  // Runs the walk over the card's log folder; the working directory must be
  // the same afterwards.
  void runWalk(const update::LogDeletion& deletion, const std::u16string& pattern = u"*.*") {
    const fs::path before = fs::current_path();
    update::uploadLogFolder(logFolder().u16string(), pattern, server.baseUrl16(), deletion);
    EXPECT_EQ(fs::current_path(), before);
  }
  void runWalk() { runWalk(recordingDeletion()); }

  std::vector<std::string> timeline() const {
    std::lock_guard lock(m_mutex);
    return m_timeline;
  }
  void clearTimeline() {
    std::lock_guard lock(m_mutex);
    m_timeline.clear();
  }

  void note(const std::string& event) {
    std::lock_guard lock(m_mutex);
    m_timeline.push_back(event);
  }

  std::string cardName(const fs::path& path) const { return path.lexically_relative(card.root()).generic_string(); }

  testing_support::TempCard card;
  testing_support::TestServer server;
  net::HttpRequest session;
  // Replies of the two scripts; the upload's by its 0-based index in the run.
  std::function<Reply(const RecordedRequest&)> announceReply = [](const RecordedRequest&) { return Reply{200, "OK"}; };
  std::function<Reply(int)> uploadReply = [](int) { return Reply{200, "OK"}; };

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_timeline;
  int m_uploads = 0;
};

}  // namespace logs_test
