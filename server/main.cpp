// meridax-server: the reference update server.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "server/client_scripts.h"
#include "server/log_scripts.h"
#include "server/manual_script.h"
#include "server/registration_scripts.h"
#include "server/server_options.h"
#include "server/update_server.h"

int main(int argc, char** argv) {
  server::ServerOptions options;
  std::string error;
  switch (server::parseOptions({argv + 1, argv + argc}, options, error)) {
    case server::ParseResult::Help:
      std::cout << server::usageText();
      return 0;
    case server::ParseResult::Error:
      std::cerr << "meridax-server: " << error << "\n\n" << server::usageText();
      return 2;
    case server::ParseResult::Run:
      break;
  }

  std::error_code ec;
  if (!std::filesystem::is_directory(options.settings.catalog, ec)) {
    std::cerr << "meridax-server: catalog " << options.settings.catalog.string() << " is not a directory\n";
    return 2;
  }
  if (!options.clientFile.empty() && !std::filesystem::is_regular_file(options.clientFile, ec)) {
    std::cerr << "meridax-server: client " << options.clientFile.string() << " not found\n";
    return 2;
  }
  if (!options.manualFile.empty() && !std::filesystem::is_regular_file(options.manualFile, ec)) {
    std::cerr << "meridax-server: manual " << options.manualFile.string() << " not found\n";
    return 2;
  }
  if (!options.settings.manifest.empty() && !std::filesystem::is_regular_file(options.settings.manifest, ec)) {
    std::cerr << "meridax-server: manifest " << options.settings.manifest.string() << " not found\n";
    return 2;
  }
  std::vector<std::string> problems;
  auto accounts = server::Accounts::load(options.accountsFile, problems);
  if (!accounts) {
    std::cerr << "meridax-server: cannot read accounts " << options.accountsFile.string() << "\n";
    return 2;
  }
  for (const auto& problem : problems) {
    std::cerr << "meridax-server: accounts " << options.accountsFile.string() << " " << problem << "\n";
  }
  if (accounts->size() == 0) std::cerr << "meridax-server: no accounts; every login will be refused\n";

  // The signals are taken by sigwait below. Blocked before any thread starts,
  // so every thread of the server inherits the mask and none of them is
  // interrupted; the stop then runs on an ordinary thread, not in a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The settings go to the server; the start-up line still names the catalog.
  const std::filesystem::path catalog = options.settings.catalog;
  options.settings.accounts = std::move(*accounts);
  server::UpdateServer updateServer(std::move(options.settings));
  server::addLogScripts(updateServer, options.logStore);
  problems.clear();
  server::addRegistrationScripts(updateServer, {options.registrations, options.mailDir}, problems);
  for (const auto& problem : problems) {
    std::cerr << "meridax-server: registrations " << options.registrations.string() << " " << problem << "\n";
  }
  server::addManualScript(updateServer, options.manualFile);
  if (!options.clientFile.empty()) {
    server::addClientScripts(updateServer, {options.clientFile, options.clientVersion});
  }
  if (!updateServer.start(options.host, options.port)) {
    std::cerr << "meridax-server: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  // Read the catalog once now, so its problems show at start and the first
  // update check does not pay for hashing every file.
  const auto files = updateServer.catalog().scan();
  std::cerr << "meridax-server: catalog " << catalog.string() << " offers " << files->size() << " files\n";
  std::cout << updateServer.url() << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::cerr << "meridax-server: stopping\n";
  updateServer.stop();
  return 0;
}
