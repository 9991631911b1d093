#pragma once
// Logged-in devices. A session begins with an accepted update check and
// holds what later requests of the same login need: the serial number and the
// file list that was sent (fetch indexes refer to it), plus a small map in
// which other scripts keep their own per-login values. Sessions end with the
// client's end-of-session request, after an idle time, or, when the store is
// full, least recently used first; so the store stays bounded even when
// clients never say goodbye.
//
// Sessions live in the Store, so a reload or a restart does not cut a running
// update. Only a digest of each id is kept there. The file lists are kept
// once for all the sessions sent the same one; in memory each list is read
// once and shared, and dropped once no session names it any more.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/catalog.h"
#include "server/store.h"

namespace server {

struct Session {
  std::string serial;
  std::shared_ptr<const CatalogSnapshot> files;  // never null
  std::map<std::string, std::string> values;     // free for other scripts
};

class SessionStore {
 public:
  // Wall-clock time: a session's last use must mean the same after a
  // restart.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // A device runs one update at a time; a few live logins per serial leave
  // room for a run that was cut off, and keep one account from filling the
  // store.
  static constexpr size_t kDefaultPerSerial = 4;
  // Every fetch of a run touches its session; its last use is written at
  // most this often, so a session may end up to this much before its idle
  // limit.
  static constexpr std::chrono::milliseconds kTouchEvery{1000};

  SessionStore(std::shared_ptr<Store> store, std::chrono::seconds idleLimit, size_t capacity,
               Clock now = &std::chrono::system_clock::now, size_t perSerial = kDefaultPerSerial);

  // A new session with a fresh random id (32 hex digits from the OpenSSL
  // random generator); nothing when no random bytes could be had or the
  // store failed. When the serial already has its limit of live sessions,
  // its least recently used one ends.
  std::optional<std::string> create(std::string serial, std::shared_ptr<const CatalogSnapshot> files);

  // Runs `action` on the live session `id` and counts as activity; false
  // when there is no such session (or it expired). When `action` changes the
  // values it runs once more within the store's write, on the values as they
  // are then, so that two requests changing one login at once lose neither
  // change; it must not call back into the store.
  bool use(const std::string& id, const std::function<void(Session&)>& action);

  // Forgets the session; false when there was none.
  bool end(const std::string& id);

  size_t size();

 private:
  int64_t nowMs() const;
  // The number under which the store keeps `files`, kept there now if it is
  // new; 0 for an empty list.
  std::optional<int64_t> listingOf(const std::shared_ptr<const CatalogSnapshot>& files);
  // The list kept as `number`, read from the store the first time.
  std::shared_ptr<const CatalogSnapshot> filesOf(int64_t number);
  // Lets go of the lists the store no longer keeps.
  void forgetDroppedListings();

  std::shared_ptr<Store> m_store;
  int64_t m_idleMs;
  size_t m_capacity;
  Clock m_now;
  size_t m_perSerial;
  const std::shared_ptr<const CatalogSnapshot> m_noFiles = std::make_shared<const CatalogSnapshot>();
  // Request threads look lists up at once: m_listings only with m_mutex held.
  std::mutex m_mutex;
  std::map<int64_t, std::shared_ptr<const CatalogSnapshot>> m_listings;
};

}  // namespace server
