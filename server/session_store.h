#pragma once
// Logged-in devices. A session begins with an accepted update check and
// holds what later requests of the same login need: the serial number and the
// file list that was sent (fetch indexes refer to it), plus a small map in
// which other scripts keep their own per-login values. Sessions end with the
// client's end-of-session request, after an idle time, or, when the store is
// full, least recently used first; so memory stays bounded even when clients
// never say goodbye.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/catalog.h"

namespace server {

struct Session {
  std::string serial;
  std::shared_ptr<const CatalogSnapshot> files;  // never null
  std::map<std::string, std::string> values;     // free for other scripts
};

class SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A device runs one update at a time; a few live logins per serial leave
  // room for a run that was cut off, and keep one account from filling the
  // store.
  static constexpr size_t kDefaultPerSerial = 4;

  SessionStore(std::chrono::seconds idleLimit, size_t capacity, Clock now = &std::chrono::steady_clock::now,
               size_t perSerial = kDefaultPerSerial);

  // A new session with a fresh random id (32 hex digits from the OpenSSL
  // random generator); nothing when no random bytes could be had. When the
  // serial already has its limit of live sessions, its least recently used
  // one ends.
  std::optional<std::string> create(std::string serial, std::shared_ptr<const CatalogSnapshot> files);

  // Runs `action` on the live session `id` under the store's lock and counts
  // as activity; false when there is no such session (or it expired). `action`
  // must not call back into the store.
  bool use(const std::string& id, const std::function<void(Session&)>& action);

  // Forgets the session; false when there was none.
  bool end(const std::string& id);

  size_t size();

 private:
  struct Slot {
    Session session;
    std::chrono::steady_clock::time_point lastUsed;
  };
  void dropExpired(std::chrono::steady_clock::time_point now);
  // Ends the least recently used session for which `matches` holds.
  void dropLeastRecent(const std::function<bool(const Slot&)>& matches);

  std::chrono::seconds m_idleLimit;
  size_t m_capacity;
  Clock m_now;
  size_t m_perSerial;
  // Every request thread looks up sessions: m_slots only with m_mutex held.
  std::mutex m_mutex;
  std::unordered_map<std::string, Slot> m_slots;
};

}  // namespace server
