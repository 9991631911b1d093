#pragma once
// A newer client for the devices: the update check answers 'C' with the
// download address to every good login whose posted clientversion is lower
// than the release's, and GET client/meridax.exe serves the release file.
// The download needs no session, as the client sends it without cookies.

#include <httplib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace server {

class UpdateServer;

inline constexpr std::string_view kClientDownloadPath = "client/meridax.exe";

struct ClientRelease {
  std::filesystem::path file;  // served as it is at each request
  long version = 0;
};

// The number a client posted as clientversion; 0, older than every release,
// when it is missing or not a decimal number.
long postedClientVersion(std::string_view value);

// The base URL the client used to reach us, as its Host header gives it, so
// a download goes the same way (also through a proxy); the address the
// server listens on when the header is no plain host[:port].
std::string clientBaseUrl(const httplib::Request& request, const UpdateServer& server);

// Only before start().
void addClientScripts(UpdateServer& server, ClientRelease release);

}  // namespace server
