#include "net/proxy_desktop.h"

#include <proxy.h>

#include <memory>
#include <string_view>

#include "platform/utf.h"

namespace net {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct SchemeMapping {
  std::string_view libproxy;  // as libproxy names it, with "://"
  std::string_view curl;      // what libcurl understands for the same proxy
};

// libproxy's "socks://" means "SOCKS 5, else 4"; libcurl cannot fall back, so
// it gets version 5. For SOCKS 5 the proxy resolves host names ("socks5h"):
// a desktop that sends everything through a SOCKS proxy is often on a network
// whose own name server does not resolve outside names.
constexpr SchemeMapping kMappings[] = {
    {"http://", "http://"},       {"https://", "https://"},   {"socks://", "socks5h://"},   {"socks5://", "socks5h://"},
    {"socks5h://", "socks5h://"}, {"socks4://", "socks4://"}, {"socks4a://", "socks4a://"},
};

struct FactoryDeleter {
  void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};
struct ProxyListDeleter {
  void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};

// libproxy hands out a handful of entries, and only the first usable one
// counts; the walk over its list stops here whatever it holds.
constexpr size_t kMaxEntries = 64;

}  // namespace

std::string curlProxyFromLibproxy(const std::vector<std::string>& proxies) {
  for (const std::string& entry : proxies) {
    if (startsWithNoCase(entry, "direct://")) return {};
    for (const SchemeMapping& mapping : kMappings) {
      if (!startsWithNoCase(entry, mapping.libproxy)) continue;
      const std::string_view rest = std::string_view(entry).substr(mapping.libproxy.size());
      if (rest.empty()) break;  // a scheme without a host names no proxy
      return std::string(mapping.curl) + std::string(rest);
    }
  }
  return {};
}

std::u16string desktopProxy(const std::u16string& url) {
  // A new factory each time: libproxy re-reads the desktop's settings and
  // nothing of this run is kept for the next.
  std::unique_ptr<pxProxyFactory, FactoryDeleter> factory(px_proxy_factory_new());
  if (!factory) return {};
  const std::string url8 = platform::utf16ToUtf8(url);
  std::unique_ptr<char*, ProxyListDeleter> list(px_proxy_factory_get_proxies(factory.get(), url8.c_str()));
  if (!list) return {};
  std::vector<std::string> proxies;
  for (size_t i = 0; i < kMaxEntries && list.get()[i]; ++i) proxies.emplace_back(list.get()[i]);
  return platform::utf8ToUtf16(curlProxyFromLibproxy(proxies));
}

}  // namespace net
