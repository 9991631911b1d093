#pragma once
// The command line of meridax-server.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/server_settings.h"

namespace server {

struct ServerOptions {
  // What the server is made of, filled in as parsed; only its accounts come
  // later, read from `accountsFile`.
  ServerSettings settings;
  std::filesystem::path accountsFile;
  // Uploaded device logs, by serial number. Never inside the catalog: a log
  // stored there would be offered to every device as an update.
  std::filesystem::path logStore = "meridax-logs";
  // The database of accounts, registrations, links and queued mails.
  std::filesystem::path store = "meridax-state.db";
  // An older server's registrations file, imported into the store when it
  // exists; and where the confirmation messages go.
  std::filesystem::path registrations = "meridax-registrations";
  std::filesystem::path mailDir = "meridax-mail";
  // The file of "key = value" lines the options were also read from; empty:
  // none. Read again on a reload.
  std::filesystem::path configFile;
  // How long a stop lets transfers in progress go on.
  std::chrono::seconds drainTime{30};
  std::string host = "127.0.0.1";
  int port = 8731;
  // A newer client offered to older ones; empty: none.
  std::filesystem::path clientFile;
  long clientVersion = 0;
  // The user manual PDF; empty: none.
  std::filesystem::path manualFile;
  // --check-config: read everything, say what would be served, listen not.
  bool checkConfig = false;
  // Each option given, by its name ("--port"), as it was taken ("8731").
  std::map<std::string, std::string> given;
};

enum class ParseResult { Run, Help, Version, Error };

// Fills `options` from `args` (without the program name) and, when they
// name one with --config, from a configuration file first: its lines are
// "key = value" with the options' names as keys ("port = 8731",
// "trust-host-header = true"); blank lines and lines starting with "#" are
// skipped. So an option on the command line wins over the file's. On
// Error, `error` says what was wrong, after "FILE line N: " when it was a
// line of the file. "--accounts credential:NAME" is the file NAME in
// $CREDENTIALS_DIRECTORY; "--check-config" only on the command line.
ParseResult parseOptions(const std::vector<std::string>& args, ServerOptions& options, std::string& error);

// The options given (names without "--") whose values differ between the
// running server's and a reload's, of those a reload does not take: all but
// the accounts and the client release.
std::vector<std::string> changedOnlyByRestart(const ServerOptions& running, const ServerOptions& reloaded);

std::string usageText();
std::string versionText();

}  // namespace server
