// meridax-server: the reference update server.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "server/client_scripts.h"
#include "server/download_url.h"
#include "server/exit_status.h"
#include "server/listen_probe.h"
#include "server/log_scripts.h"
#include "server/manual_script.h"
#include "server/registration_scripts.h"
#include "server/request_log.h"
#include "server/server_options.h"
#include "server/store_check.h"
#include "server/store_open.h"
#include "server/update_server.h"

namespace {

// The server's own lines, stamped as the access lines are.
void say(const std::string& line) {
  server::writeStderrLine(server::isoTime(std::chrono::system_clock::now()) + " meridax-server: " + line);
}

std::optional<server::ClientRelease> releaseOf(const server::ServerOptions& options) {
  if (options.clientFile.empty()) return std::nullopt;
  return server::ClientRelease{options.clientFile, options.clientVersion};
}

bool clientThere(const server::ServerOptions& options) {
  std::error_code ec;
  return options.clientFile.empty() || std::filesystem::is_regular_file(options.clientFile, ec);
}

// The files the options name, checked before anything starts; false after
// saying what is missing.
bool filesThere(const server::ServerOptions& options) {
  std::error_code ec;
  if (!std::filesystem::is_directory(options.settings.catalog, ec)) {
    say("catalog " + options.settings.catalog.string() + " is not a directory");
    return false;
  }
  if (!clientThere(options)) {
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

// The accounts file, its unusable lines said; nothing when it cannot be read.
std::optional<server::Accounts> readAccounts(const std::filesystem::path& file) {
  std::vector<std::string> problems;
  auto accounts = server::Accounts::load(file, problems);
  for (const auto& problem : problems) say("accounts " + file.string() + " " + problem);
  return accounts;
}

// The bases of the links handed out, as the operator reads them; without a
// public URL the address listened on stands for the request's.
struct LinkBases {
  std::string publicBase;
  std::string downloadBase;
};
LinkBases linkBases(const server::ServerOptions& options, const std::string& listened) {
  const auto& settings = options.settings;
  const std::string byRequest =
      listened + (settings.trustHostHeader ? " (or the request's plain Host)" : " (the address listened on)");
  const std::string publicBase = settings.publicUrl.empty() ? byRequest : settings.publicUrl;
  const bool fromRequest = settings.publicUrl.empty() && settings.downloadUrl.empty();
  return {publicBase, fromRequest ? byRequest : server::downloadBase(settings.downloadUrl, settings.publicUrl)};
}

std::string manualLine(const server::ServerOptions& options) {
  if (options.manualFile.empty()) return "no manual";
  return "manual " + options.manualFile.string() + " as " + server::manualDownloadPath(options.manualFile);
}

// --check-config: everything the server would read at start, read, and
// what it would serve on stdout; never listens. Success when it would start.
int checkConfig(const server::ServerOptions& options) {
  if (!filesThere(options)) return server::kExitFailure;
  const auto accounts = readAccounts(options.accountsFile);
  if (!accounts) {
    say("cannot read accounts " + options.accountsFile.string());
    return server::kExitFailure;
  }
  if (accounts->size() == 0) say("no accounts; every login will be refused");
  std::string storeLine;
  std::string error;
  if (!server::checkStore(options.store, storeLine, error)) {
    say(error);
    return server::kExitFailure;
  }
  server::Catalog catalog(options.settings.catalog, options.settings.manifest, say);
  const size_t files = catalog.scan()->size();

  const std::string listened = options.host + ":" + std::to_string(options.port);
  const LinkBases bases = linkBases(options, "http://" + listened + "/");
  std::cout << "listen " << listened << "\n"
            << "public URL " << bases.publicBase << "\n"
            << "download URL " << bases.downloadBase << "\n"
            << "accounts " << options.accountsFile.string() << ": " << accounts->size() << "\n"
            << "catalog " << options.settings.catalog.string() << ": " << files << " files\n"
            << storeLine << "\n"
            << server::describeRelease(releaseOf(options)) << "\n"
            << manualLine(options) << "\n"
            << "configuration ok" << std::endl;
  return server::kExitSuccess;
}

// SIGHUP: the accounts file into the store, the catalog, the client
// release, and mails left queued. Requests go on meanwhile; a reload that
// cannot read something keeps what was there.
void reload(const std::vector<std::string>& args, const server::ServerOptions& started,
            server::UpdateServer& updateServer, server::ClientReleaseSlot& release) {
  server::ServerOptions options;
  std::string error;
  if (server::parseOptions(args, options, error) != server::ParseResult::Run) {
    say("reload: " + (error.empty() ? std::string("bad options") : error) + "; nothing changed");
    return;
  }
  if (const auto changed = server::changedOnlyByRestart(started, options); !changed.empty()) {
    std::string names;
    for (const auto& name : changed) names += (names.empty() ? "" : ", ") + name;
    say("reload: " + names + " changed; read only at start, they take effect at a restart");
  }
  // An accounts file that reads as empty is more likely one being written
  // than the wish to lock out every device.
  const auto accounts = readAccounts(options.accountsFile);
  if (!accounts || accounts->size() == 0) {
    say("reload: " + std::string(accounts ? "no account in " : "cannot read accounts ") +
        options.accountsFile.string() + "; the accounts read before stay");
  } else if (!updateServer.store().importAccounts(*accounts, error)) {
    say("reload: " + error);
  }
  if (clientThere(options)) {
    release.set(releaseOf(options));
  } else {
    say("reload: client " + options.clientFile.string() + " not found; the release offered before stays");
  }
  server::deliverQueuedMails(updateServer.store(), started.mailDir);
  const auto files = updateServer.catalog().scan();
  say("reloaded; catalog offers " + std::to_string(files->size()) + " files; " +
      server::describeRelease(release.get()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  server::ServerOptions options;
  std::string error;
  switch (server::parseOptions(args, options, error)) {
    case server::ParseResult::Help:
      std::cout << server::usageText();
      return server::kExitSuccess;
    case server::ParseResult::Version:
      std::cout << server::versionText();
      return server::kExitSuccess;
    case server::ParseResult::Error:
      if (options.checkConfig) {
        say(error);
        return server::kExitFailure;
      }
      std::cerr << "meridax-server: " << error << "\n\n" << server::usageText();
      return server::kExitUsage;
    case server::ParseResult::Run:
      break;
  }
  if (options.checkConfig) return checkConfig(options);
  if (!filesThere(options)) return server::kExitUsage;
  auto accounts = readAccounts(options.accountsFile);
  if (!accounts) {
    say("cannot read accounts " + options.accountsFile.string());
    return server::kExitUsage;
  }
  if (accounts->size() == 0) say("no accounts; every login will be refused");
  std::shared_ptr<server::Store> store =
      server::openStore(options.store.string(), options.settings.limits.workers, error);
  if (!store) {
    say("store " + error);
    return server::kExitUsage;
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

  // The server takes a copy of the settings; the lines below and a reload
  // compare with the options as they were at start.
  server::ServerSettings settings = options.settings;
  settings.store = store;
  settings.accounts = std::move(*accounts);
  settings.warn = say;
  server::UpdateServer updateServer(std::move(settings));
  server::addLogScripts(updateServer, options.logStore);
  std::vector<std::string> problems;
  server::addRegistrationScripts(updateServer, {options.registrations, options.mailDir}, problems);
  for (const auto& problem : problems) say("registrations " + problem);
  server::addManualScript(updateServer, options.manualFile);
  const auto release = server::addClientScripts(updateServer, releaseOf(options));
  // A port in use is an error: two servers on one port would split its
  // logins between two sets of accounts.
  if (!updateServer.start(options.host, options.port)) {
    say("cannot listen on " + options.host + ":" + std::to_string(options.port) +
        server::listenFailure(options.host, options.port));
    return server::kExitFailure;
  }
  const LinkBases bases = linkBases(options, updateServer.url());
  say("listening on " + updateServer.url() + "; public URL " + bases.publicBase + "; download URL " +
      bases.downloadBase);
  // Read the catalog once now, so its problems show at start and the first
  // update check does not pay for hashing every file.
  const auto files = updateServer.catalog().scan();
  say("catalog " + options.settings.catalog.string() + " offers " + std::to_string(files->size()) + " files");
  say(server::describeRelease(release->get()) + "; " + manualLine(options));
  std::cout << updateServer.url() << std::endl;

  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGHUP) {
      reload(args, options, updateServer, *release);
      continue;
    }
    break;
  }
  say("stopping; transfers in progress get " + std::to_string(options.drainTime.count()) + " s");
  const bool finished = updateServer.drain(options.drainTime);
  say(finished ? "stopped" : "stopped; transfers still going were cut");
  return server::kExitSuccess;
}
