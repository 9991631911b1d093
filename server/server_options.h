#pragma once
// The command line of meridax-server.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/request_limits.h"
#include "server/session_store.h"

namespace server {

struct ServerOptions {
  std::filesystem::path catalog;
  std::filesystem::path accounts;
  std::filesystem::path manifest;  // empty: the catalog root's ".meridax-manifest"
  // Uploaded device logs, by serial number. Never inside the catalog: a log
  // stored there would be offered to every device as an update.
  std::filesystem::path logStore = "meridax-logs";
  // Registrations with their open confirmation links, and the confirmation
  // messages the server would mail.
  std::filesystem::path registrations = "meridax-registrations";
  std::filesystem::path mailDir = "meridax-mail";
  std::string host = "127.0.0.1";
  int port = 8731;
  std::chrono::seconds sessionIdleLimit{std::chrono::minutes(30)};
  // A newer client offered to older ones; empty: none.
  std::filesystem::path clientFile;
  long clientVersion = 0;
  // The user manual PDF; empty: none.
  std::filesystem::path manualFile;
  size_t sessionsPerSerial = SessionStore::kDefaultPerSerial;
  size_t workers = RequestLimits{}.workers;
  std::chrono::seconds requestTime = RequestLimits{}.arrivalLimit;
  size_t logUploadMax = RequestLimits{}.uploadBodyMax;
};

enum class ParseResult { Run, Help, Error };

// Fills `options` from `args` (without the program name). On Error,
// `error` says what was wrong.
ParseResult parseOptions(const std::vector<std::string>& args, ServerOptions& options, std::string& error);

std::string usageText();

}  // namespace server
