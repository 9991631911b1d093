#pragma once
// The reference server for a device that has not registered yet: one
// account, 2001 with password "pw", in state 'U', a catalog of one file
// ("news.txt", "hello"), and the registration scripts writing their
// messages to a mail folder; the store in memory. For suites that link the server library.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "server/registration_scripts.h"
#include "server/text_lines.h"
#include "server/update_server.h"

namespace testing_support {

class UnregisteredDeviceServer {
 public:
  // Keeps its files under `files`, which must exist.
  explicit UnregisteredDeviceServer(const std::filesystem::path& files) : m_mail(files / "mail") {
    std::filesystem::create_directories(files / "catalog");
    std::ofstream(files / "catalog" / "news.txt") << "hello";
    std::ofstream(files / "accounts") << "U 2001:pw\n";
    std::vector<std::string> problems;
    server::ServerSettings settings;
    settings.catalog = files / "catalog";
    settings.accounts = *server::Accounts::load(files / "accounts", problems);
    settings.warn = settings.requestLog = [](const std::string&) {};
    m_server = std::make_unique<server::UpdateServer>(std::move(settings));
    server::addRegistrationScripts(*m_server, {files / "registrations", m_mail}, problems);
    m_started = m_server->start("127.0.0.1", 0);
  }
  ~UnregisteredDeviceServer() { m_server->stop(); }

  bool started() const { return m_started; }
  std::string url() const { return m_server->url(); }

  // Opens the link of the one message the server sent, as the person's
  // browser would; a failure says what was wrong.
  ::testing::AssertionResult confirm() const {
    namespace fs = std::filesystem;
    if (std::distance(fs::directory_iterator(m_mail), {}) != 1) {
      return ::testing::AssertionFailure() << "not exactly one message in " << m_mail;
    }
    const std::string mail = server::readWholeFile(fs::directory_iterator(m_mail)->path()).value_or("");
    std::smatch link;
    if (!std::regex_search(mail, link, std::regex("/script/confirm\\.php\\?token=[0-9a-f]{32}"))) {
      return ::testing::AssertionFailure() << "no confirmation link in: " << mail;
    }
    // The link opens a page; its button posts the token back.
    httplib::Client browser("127.0.0.1", m_server->port());
    const auto page = browser.Get(link[0].str());
    if (!page || page->status != 200) return ::testing::AssertionFailure() << "the link was refused";
    const std::string token = link[0].str().substr(link[0].str().size() - 32);
    if (page->body.find("value=\"" + token + "\"") == std::string::npos) {
      return ::testing::AssertionFailure() << "no button for the token in: " << page->body;
    }
    const auto confirmed = browser.Post("/script/confirm.php", "token=" + token, "application/x-www-form-urlencoded");
    if (!confirmed || confirmed->status != 200) return ::testing::AssertionFailure() << "the button was refused";
    return ::testing::AssertionSuccess();
  }

 private:
  std::filesystem::path m_mail;
  std::unique_ptr<server::UpdateServer> m_server;
  bool m_started = false;
};

}  // namespace testing_support
