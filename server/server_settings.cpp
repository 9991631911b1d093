/*
 * Provides the default line output, handing stderr text and newline together.
 */
#include "server/server_settings.h"

#include <cstdio>

namespace server {

void writeStderrLine(const std::string& line) {
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace server
