#pragma once
// The proxy that the process environment names, the way command-line HTTP
// tools read it.

#include <functional>
#include <string>

namespace net {

// Reads one environment variable: null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// For an "https:" URL https_proxy, then HTTPS_PROXY; for an "http:" URL
// http_proxy, then HTTP_PROXY; then all_proxy, then ALL_PROXY. The first
// variable that is set and not empty wins, its text passed on unchanged
// ("host:port" included: libcurl reads that as an HTTP proxy). no_proxy is not
// read: discovery never uses bypass lists.
std::u16string environmentProxy(const std::u16string& url, const EnvironmentLookup& lookup);

// The same over this process's environment.
std::u16string environmentProxy(const std::u16string& url);

}  // namespace net
