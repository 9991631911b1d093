#include "platform/cause.h"

#include <algorithm>
#include <cstring>

#include "platform/control_escapes.h"

namespace platform {
Cause::Cause(std::string_view object, std::string_view reason) {
  m_text = escapeControlsToUtf16(object);
  if (!object.empty() && !reason.empty()) m_text += u": ";
  m_text += escapeControlsToUtf16(reason);
}

Cause Cause::fileError(std::string_view path, int error) { return Cause(path, errorText(error)); }

std::string errorText(int error) {
  // The GNU strerror_r: the text may be a static string or in `buffer`.
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string addressForDisplay(std::string_view url) {
  // The query and the fragment go first: a '@' or ':' in them is no user.
  url = url.substr(0, url.find_first_of("?#"));
  const size_t schemeEnd = url.find("://");
  const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const size_t authorityEnd = std::min(url.find('/', authorityStart), url.size());
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
  std::string shown(url);
  if (at != std::string_view::npos && colon != std::string_view::npos) {
    shown.erase(authorityStart + colon, at - colon);
  }
  return shown;
}

}  // namespace platform
