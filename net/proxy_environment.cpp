/*
 * Chooses a proxy text from environment variables by the scheme of the target URL. The lookup is
 * passed in, so the same search can run over something other than the process environment; the
 * shorter overload supplies std::getenv.
 */
#include "net/proxy_environment.h"

#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/utf.h"

namespace net {
namespace {

bool hasSchemeNoCase(std::u16string_view url, std::u16string_view scheme) {
  // The colon keeps "https:" from matching "http": index 4 holds 's' there.
  if (url.size() <= scheme.size() || url[scheme.size()] != u':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char16_t c = url[i];
    // Only the URL is lowered, so `scheme` must be given in lower case.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string environmentProxy(const std::u16string& url, const EnvironmentLookup& lookup) {
  // Lower case first, as curl and wget do; the upper-case spelling is the
  // fallback some desktops and shells export instead.
  static constexpr const char* kHttps[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static constexpr const char* kHttp[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  static constexpr const char* kOther[] = {"all_proxy", "ALL_PROXY"};
  using Names = std::span<const char* const>;
  const Names names = hasSchemeNoCase(url, u"https")  ? Names(kHttps)
                      : hasSchemeNoCase(url, u"http") ? Names(kHttp)
                                                      : Names(kOther);
  for (const char* name : names) {
    const char* value = lookup(name);
    // An empty variable does not end the search: with https_proxy empty and HTTPS_PROXY set to
    // "host:3128", the result is "host:3128".
    if (value && *value) return platform::utf8ToUtf16(value);
  }
  return {};
}

std::u16string environmentProxy(const std::u16string& url) {
  return environmentProxy(url, [](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace net
