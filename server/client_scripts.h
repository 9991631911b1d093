#pragma once
// A newer client for the devices: the update check answers 'C' with the
// download address to every good login whose posted clientversion is lower
// than the release's, and GET client/meridax.exe serves the release file.
// The download needs no session, as the client sends it without cookies.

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

// Only before start().
void addClientScripts(UpdateServer& server, ClientRelease release);

}  // namespace server
