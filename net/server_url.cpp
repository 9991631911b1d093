#include "net/server_url.h"

#include <cstdlib>
#include <string>

#include "platform/utf.h"

namespace net {

std::u16string serverBaseUrl() {
  const char* configured = std::getenv("MERIDAX_SERVER_URL");
  std::string url = (configured && *configured) ? configured : MERIDAX_DEFAULT_SERVER_URL;
  // Script paths are appended as they are, so the base must end at a "/".
  if (url.back() != '/') url += '/';
  return platform::utf8ToUtf16(url);
}

}  // namespace net
