/*
 * Tells whether an address can serve as a download base, and derives a base from the public
 * address when none is configured.
 */
#include "server/download_url.h"

namespace server {

std::string downloadUrlProblem(const std::string& url) {
  if (url.starts_with("http://")) return {};
  return "download-url " + url +
         " cannot be handed out: devices take a client release only from a reply beginning \"Client Update: "
         "http://\" and a manual only from one beginning \"PDF AT: http://\"; give an http:// address";
}

std::string downloadBase(const std::string& configured, const std::string& publicBase) {
  if (!configured.empty()) return configured;
  constexpr std::string_view kSecure = "https://";
  if (!publicBase.starts_with(kSecure)) return publicBase;
  const size_t hostStart = kSecure.size();
  // Without a slash after the host this is npos: substr then takes everything to the end, and the
  // return below supplies the "/".
  const size_t pathStart = publicBase.find('/', hostStart);
  const std::string authority = publicBase.substr(hostStart, pathStart - hostStart);
  // The port follows the last ":" unless that lies inside an IPv6 "[...]".
  const size_t colon = authority.rfind(':');
  // In "[::1]" a "]" follows the last colon, so there is no port; in "[::1]:8443" none does, and
  // the host becomes "[::1]".
  const bool hasPort = colon != std::string::npos && authority.find(']', colon) == std::string::npos;
  const std::string host = hasPort ? authority.substr(0, colon) : authority;
  return "http://" + host + (pathStart == std::string::npos ? std::string("/") : publicBase.substr(pathStart));
}

}  // namespace server
