#pragma once
// The command line of meridax-server.

#include <filesystem>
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
  // Registrations with their open confirmation links, and the confirmation
  // messages the server would mail.
  std::filesystem::path registrations = "meridax-registrations";
  std::filesystem::path mailDir = "meridax-mail";
  std::string host = "127.0.0.1";
  int port = 8731;
  // A newer client offered to older ones; empty: none.
  std::filesystem::path clientFile;
  long clientVersion = 0;
  // The user manual PDF; empty: none.
  std::filesystem::path manualFile;
};

enum class ParseResult { Run, Help, Error };

// Fills `options` from `args` (without the program name). On Error,
// `error` says what was wrong.
ParseResult parseOptions(const std::vector<std::string>& args, ServerOptions& options, std::string& error);

std::string usageText();

}  // namespace server
