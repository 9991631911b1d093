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
#include "server/store_open.h"
#include "server/update_server.h"

namespace {

void say(const std::string& line) { server::writeStderrLine("meridax-server: " + line); }

// The files the options name, checked before anything starts; false after
// saying what is missing.
bool filesThere(const server::ServerOptions& options) {
  std::error_code ec;
  if (!std::filesystem::is_directory(options.settings.catalog, ec)) {
    say("catalog " + options.settings.catalog.string() + " is not a directory");
    return false;
  }
  if (!options.clientFile.empty() && !std::filesystem::is_regular_file(options.clientFile, ec)) {
    say("client " + options.clientFile.string() + " not found");
    return false;
  }
  if (!options.manualFile.empty() && !std::filesystem::is_regular_file(options.manualFile, ec)) {
    say("manual " + options.manualFile.string() + " not found");
    return false;
  }
  if (!options.settings.manifest.empty() && !std::filesystem::is_regular_file(options.settings.manifest, ec)) {
    say("manifest " + options.settings.manifest.string() + " not found");
    return false;
  }
  return true;
}

std::optional<server::Accounts> readAccounts(const std::filesystem::path& file) {
  std::vector<std::string> problems;
  auto accounts = server::Accounts::load(file, problems);
  if (!accounts) {
    say("cannot read accounts " + file.string());
    return std::nullopt;
  }
  for (const auto& problem : problems) say("accounts " + file.string() + " " + problem);
  if (accounts->size() == 0) say("no accounts; every login will be refused");
  return accounts;
}

// SIGHUP: the accounts file into the store, the catalog, the client
// release, and mails left queued. Requests go on meanwhile; a reload that
// cannot read something keeps what was there.
void reload(const std::vector<std::string>& args, server::UpdateServer& updateServer,
            server::ClientReleaseSlot* release, const std::filesystem::path& mailDir) {
  server::ServerOptions options;
  std::string error;
  if (server::parseOptions(args, options, error) != server::ParseResult::Run) {
    say("reload: " + (error.empty() ? std::string("bad options") : error) + "; nothing changed");
    return;
  }
  if (const auto accounts = readAccounts(options.accountsFile)) {
    if (!updateServer.store().importAccounts(*accounts, error)) say("reload: " + error);
  }
  if (release && !options.clientFile.empty()) release->set({options.clientFile, options.clientVersion});
  server::deliverQueuedMails(updateServer.store(), mailDir);
  const auto files = updateServer.catalog().scan();
  say("reloaded; catalog offers " + std::to_string(files->size()) + " files");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  server::ServerOptions options;
  std::string error;
  switch (server::parseOptions(args, options, error)) {
    case server::ParseResult::Help:
      std::cout << server::usageText();
      return 0;
    case server::ParseResult::Version:
      std::cout << server::versionText();
      return 0;
    case server::ParseResult::Error:
      std::cerr << "meridax-server: " << error << "\n\n" << server::usageText();
      return 2;
    case server::ParseResult::Run:
      break;
  }
  if (!filesThere(options)) return 2;
  auto accounts = readAccounts(options.accountsFile);
  if (!accounts) return 2;
  std::shared_ptr<server::Store> store =
      server::openStore(options.store.string(), options.settings.limits.workers, error);
  if (!store) {
    say("store " + error);
    return 2;
  }

  // The signals are taken by sigwait below. Blocked before any thread starts,
  // so every thread of the server inherits the mask and none of them is
  // interrupted; stop and reload then run on this thread, not in a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The settings go to the server; the start-up line still names the catalog.
  const std::filesystem::path catalog = options.settings.catalog;
  options.settings.store = store;
  options.settings.accounts = std::move(*accounts);
  server::UpdateServer updateServer(std::move(options.settings));
  server::addLogScripts(updateServer, options.logStore);
  std::vector<std::string> problems;
  server::addRegistrationScripts(updateServer, {options.registrations, options.mailDir}, problems);
  for (const auto& problem : problems) say("registrations " + problem);
  server::addManualScript(updateServer, options.manualFile);
  std::shared_ptr<server::ClientReleaseSlot> release;
  if (!options.clientFile.empty()) {
    release = server::addClientScripts(updateServer, {options.clientFile, options.clientVersion});
  }
  // A port in use is an error: two servers on one port would split its
  // logins between two sets of accounts.
  if (!updateServer.start(options.host, options.port)) {
    say("cannot listen on " + options.host + ":" + std::to_string(options.port));
    return 1;
  }
  // Read the catalog once now, so its problems show at start and the first
  // update check does not pay for hashing every file.
  const auto files = updateServer.catalog().scan();
  say("catalog " + catalog.string() + " offers " + std::to_string(files->size()) + " files");
  std::cout << updateServer.url() << std::endl;

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGHUP) {
      reload(args, updateServer, release.get(), options.mailDir);
      continue;
    }
    break;
  }
  say("stopping; transfers in progress get " + std::to_string(options.drainTime.count()) + " s");
  const bool finished = updateServer.drain(options.drainTime);
  say(finished ? "stopped" : "stopped; transfers still going were cut");
  return 0;
}
