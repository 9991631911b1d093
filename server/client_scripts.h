#pragma once
// A newer client for the devices: the update check answers 'C' with the
// download address to every good login whose posted clientversion is lower
// than the release's, and GET client/meridax.exe serves the release file.
// The download needs no session, as the client sends it without cookies.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <mutex>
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

// The release being offered, changed by a reload while requests read it.
class ClientReleaseSlot {
 public:
  explicit ClientReleaseSlot(ClientRelease release) : m_release(std::move(release)) {}
  ClientRelease get() const {
    std::lock_guard lock(m_mutex);
    return m_release;
  }
  void set(ClientRelease release) {
    std::lock_guard lock(m_mutex);
    m_release = std::move(release);
  }

 private:
  // Request threads read it while a reload sets it: m_release only with
  // m_mutex held.
  mutable std::mutex m_mutex;
  ClientRelease m_release;
};

// Only before start(). The slot lets a reload offer another file or version.
std::shared_ptr<ClientReleaseSlot> addClientScripts(UpdateServer& server, ClientRelease release);

}  // namespace server
