#pragma once
// A newer client for the devices: the update check answers 'C' with the
// download address to every good login whose posted clientversion is lower
// than the release's, and GET client/meridax.exe serves the release file.
// The download needs no session, as the client sends it without cookies.
// The scripts are there whether or not a release is offered, so that a
// reload can add one, replace it or withdraw it.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// What is offered, for the start and reload lines: "client release FILE
// (version N), signed by <signer's fingerprint in hex>" (or ", unsigned", or
// a word on a trailer that cannot be read), or "no client release". Reads
// only the signature trailer at the file's end.
std::string describeRelease(const std::optional<ClientRelease>& release);

// The release being offered, if any, changed by a reload while requests
// read it.
class ClientReleaseSlot {
 public:
  explicit ClientReleaseSlot(std::optional<ClientRelease> release) : m_release(std::move(release)) {}
  std::optional<ClientRelease> get() const {
    std::lock_guard lock(m_mutex);
    return m_release;
  }
  void set(std::optional<ClientRelease> release) {
    std::lock_guard lock(m_mutex);
    m_release = std::move(release);
  }

 private:
  // Request threads read it while a reload sets it: m_release only with
  // m_mutex held.
  mutable std::mutex m_mutex;
  std::optional<ClientRelease> m_release;
};

// Only before start(). The slot lets a reload offer another file or version,
// or none; without a release the update check answers as it would without
// these scripts and the download is answered 404.
std::shared_ptr<ClientReleaseSlot> addClientScripts(UpdateServer& server,
                                                    std::optional<ClientRelease> release = std::nullopt);

}  // namespace server
