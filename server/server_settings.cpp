#include "server/server_settings.h"

#include <cstdio>

#include "server/request_log.h"

namespace server {

void writeStderrLine(const std::string& line) {
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

std::string logTime(std::chrono::system_clock::time_point when) {
  // The access line's first field: one formatter for both kinds of line.
  RequestRecord record;
  record.started = when;
  const std::string line = formatRequestLine(record);
  return line.substr(0, line.find(' '));
}

}  // namespace server
