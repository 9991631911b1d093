#include "net/proxy_discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_desktop.h"
#include "net/proxy_environment.h"
#include "tests/proxy/wine_registry_text.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"

namespace {

// What each source answers; nothing stands for a source that is not there.
struct Answers {
  std::optional<std::u16string> a, b, c;
};

TEST(ProxyDiscoveryOrder, FirstNonEmptyAnswerOfABCWinsAndLaterSourcesAreNotAsked) {
  struct Case {
    const char* name;
    Answers answers;
    bool found;
    std::u16string proxy;  // the out text afterwards
    std::string asked;     // the sources asked, in order
  };
  const Case cases[] = {
      {"all three name one", {u"a:1", u"b:2", u"c:3"}, true, u"a:1", "A"},
      {"A names none", {u"", u"b:2", u"c:3"}, true, u"b:2", "AB"},
      {"only C names one", {u"", u"", u"c:3"}, true, u"c:3", "ABC"},
      {"A and C name one", {u"a:1", u"", u"c:3"}, true, u"a:1", "A"},
      {"none names one", {u"", u"", u""}, false, u"untouched", "ABC"},
      {"A missing", {std::nullopt, u"b:2", u"c:3"}, true, u"b:2", "B"},
      {"no sources at all", {std::nullopt, std::nullopt, std::nullopt}, false, u"untouched", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asked;
    auto source = [&asked](char letter, const std::optional<std::u16string>& answer) -> net::ProxySource {
      if (!answer) return {};
      return [&asked, letter, text = *answer] {
        asked += letter;
        return text;
      };
    };
    const net::ProxySources sources{source('A', c.answers.a), source('B', c.answers.b), source('C', c.answers.c)};
    std::u16string proxy = u"untouched";
    EXPECT_EQ(net::discoverProxyFrom(sources, proxy), c.found);
    EXPECT_EQ(proxy, c.proxy);
    EXPECT_EQ(asked, c.asked);
  }
}

// The real sources, one call after another in one process: each call must see
// the settings as they are now, with nothing remembered from the call before.
TEST(DiscoverProxy, ReadsTheMachinesSettingsAfreshOnEveryCall) {
  if (testing_support::inDesktopSession()) GTEST_SKIP() << "a desktop session's own proxy settings would answer here";
  testing_support::TempCard prefix;
  const std::vector<uint8_t> blob = testing_support::winHttpBlob(24, 0, 3, 14, "127.0.0.1:9999");
  prefix.write("system.reg", testing_support::wineSystemReg("\"WinHttpSettings\"=" + testing_support::wineHex(blob)));
  struct Step {
    const char* name;
    std::map<std::string, std::string> environment;
    bool found;
    std::u16string proxy;
  };
  const std::string prefixPath = prefix.root().string();
  const std::string emptyPrefix = (prefix.root() / "empty").string();
  const Step steps[] = {
      {"environment and Wine prefix",
       {{"http_proxy", "http://127.0.0.1:3128"}, {"WINEPREFIX", prefixPath}},
       true,
       u"http://127.0.0.1:3128"},
      {"all_proxy, which libproxy does not read",
       {{"all_proxy", "127.0.0.1:1080"}, {"WINEPREFIX", prefixPath}},
       true,
       u"127.0.0.1:1080"},
      {"Wine prefix only", {{"WINEPREFIX", prefixPath}}, true, u"127.0.0.1:9999"},
      {"https proxy for an http server",
       {{"https_proxy", "http://127.0.0.1:3128"}, {"WINEPREFIX", emptyPrefix}},
       false,
       u"untouched"},
      {"nothing anywhere", {{"WINEPREFIX", emptyPrefix}}, false, u"untouched"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    testing_support::ScopedEnvironment environment;
    environment.clearProxySettings();
    environment.set("MERIDAX_SERVER_URL", "http://127.0.0.1:8731/");
    for (const auto& [name, value] : step.environment) environment.set(name, value);
    std::u16string proxy = u"untouched";
    EXPECT_EQ(net::discoverProxy(proxy), step.found);
    EXPECT_EQ(proxy, step.proxy);
  }
}

TEST(EnvironmentProxy, ReadsTheVariablesOfTheUrlsSchemeThenAllProxy) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* url;
    Environment environment;
    std::u16string expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8731/",
       {{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:2"}},
       u"http://lower:1"},
      {"http://127.0.0.1:8731/", {{"HTTP_PROXY", "upper:2"}}, u"upper:2"},
      {"http://127.0.0.1:8731/", {{"http_proxy", ""}, {"HTTP_PROXY", "upper:2"}}, u"upper:2"},
      {"http://127.0.0.1:8731/", {{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:2"}}, u""},
      {"http://127.0.0.1:8731/", {{"https_proxy", "s:1"}, {"all_proxy", "all:3"}}, u"all:3"},
      {"http://127.0.0.1:8731/", {{"http_proxy", "h:1"}, {"all_proxy", "all:3"}}, u"h:1"},
      {"http://127.0.0.1:8731/", {{"all_proxy", "all:3"}, {"ALL_PROXY", "ALL:4"}}, u"all:3"},
      {"http://127.0.0.1:8731/", {{"all_proxy", ""}, {"ALL_PROXY", "socks5://ALL:4"}}, u"socks5://ALL:4"},
      {"https://updates.example/", {{"http_proxy", "h:1"}, {"https_proxy", "s:1"}}, u"s:1"},
      {"https://updates.example/", {{"http_proxy", "h:1"}, {"HTTPS_PROXY", "S:2"}}, u"S:2"},
      {"https://updates.example/", {{"http_proxy", "h:1"}}, u""},
      {"https://updates.example/", {{"http_proxy", "h:1"}, {"ALL_PROXY", "ALL:4"}}, u"ALL:4"},
      {"HTTPS://updates.example/", {{"https_proxy", "s:1"}}, u"s:1"},
      // Bypass lists are not discovery's business.
      {"http://127.0.0.1:8731/", {{"http_proxy", "h:1"}, {"no_proxy", "127.0.0.1,*"}}, u"h:1"},
      {"http://127.0.0.1:8731/", {{"http_proxy", "http://h\xC3\xA9:1"}}, u"http://h\u00E9:1"},
      {"http://127.0.0.1:8731/", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    std::string url(c.url);
    EXPECT_EQ(net::environmentProxy(std::u16string(url.begin(), url.end()), lookup), c.expected);
  }
}

TEST(DesktopProxy, TakesTheFirstEntryLibcurlCanUse) {
  using List = std::vector<std::string>;
  struct Case {
    List proxies;
    std::string expected;
  };
  const Case cases[] = {
      {{"direct://"}, ""},
      {{}, ""},
      {{"http://proxy:3128"}, "http://proxy:3128"},
      {{"http://user:secret@proxy:3128"}, "http://user:secret@proxy:3128"},
      {{"HTTP://proxy:3128"}, "http://proxy:3128"},
      {{"https://proxy:443"}, "https://proxy:443"},
      {{"socks5://proxy:1080"}, "socks5h://proxy:1080"},
      {{"socks://proxy:1080"}, "socks5h://proxy:1080"},
      {{"socks4://proxy:1080"}, "socks4://proxy:1080"},
      {{"socks4a://proxy:1080"}, "socks4a://proxy:1080"},
      {{"rtsp://proxy:554", "http://second:3128"}, "http://second:3128"},
      {{"http://", "http://second:3128"}, "http://second:3128"},
      {{"http://first:3128", "direct://"}, "http://first:3128"},
      {{"direct://", "http://second:3128"}, ""},
      {{"DIRECT://"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxies.empty() ? "(empty)" : c.proxies.front());
    EXPECT_EQ(net::curlProxyFromLibproxy(c.proxies), c.expected);
  }
}

// libproxy reads the environment itself when the session has no desktop proxy
// settings, which is what a machine without a desktop session shows.
TEST(DesktopProxy, AsksLibproxyForTheUrl) {
  if (testing_support::inDesktopSession()) GTEST_SKIP() << "a desktop session's own proxy settings would answer here";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::u16string expected;
  };
  const Case cases[] = {
      {"nothing set", {}, u""},
      {"http proxy", {{"http_proxy", "http://127.0.0.1:3128"}}, u"http://127.0.0.1:3128"},
      {"socks proxy, in libcurl's spelling", {{"http_proxy", "socks5://127.0.0.1:1080"}}, u"socks5h://127.0.0.1:1080"},
      // libproxy honours no_proxy, where discovery's environment source does not.
      {"host bypassed", {{"http_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "127.0.0.1"}}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedEnvironment environment;
    environment.clearProxySettings();
    for (const auto& [name, value] : c.environment) environment.set(name, value);
    EXPECT_EQ(net::desktopProxy(u"http://127.0.0.1:8731/"), c.expected);
  }
}

}  // namespace
