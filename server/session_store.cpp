#include "server/session_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "platform/hex.h"

namespace server {
namespace {

std::optional<std::string> randomId() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return platform::hexEncode(bytes.data(), bytes.size());
}

}  // namespace

SessionStore::SessionStore(std::chrono::seconds idleLimit, size_t capacity, Clock now, size_t perSerial)
    : m_idleLimit(idleLimit),
      m_capacity(std::max<size_t>(capacity, 1)),
      m_now(std::move(now)),
      m_perSerial(std::max<size_t>(perSerial, 1)) {}

void SessionStore::dropLeastRecent(const std::function<bool(const Slot&)>& matches) {
  auto oldest = m_slots.end();
  for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
    if (matches(it->second) && (oldest == m_slots.end() || it->second.lastUsed < oldest->second.lastUsed)) oldest = it;
  }
  if (oldest != m_slots.end()) m_slots.erase(oldest);
}

void SessionStore::dropExpired(std::chrono::steady_clock::time_point now) {
  std::erase_if(m_slots, [&](const auto& slot) { return now - slot.second.lastUsed >= m_idleLimit; });
}

std::optional<std::string> SessionStore::create(std::string serial, std::shared_ptr<const CatalogSnapshot> files) {
  if (!files) files = std::make_shared<const CatalogSnapshot>();
  auto id = randomId();
  if (!id) return std::nullopt;

  std::lock_guard lock(m_mutex);
  const auto now = m_now();
  dropExpired(now);
  const auto sameSerial = [&](const Slot& slot) { return slot.session.serial == serial; };
  while (static_cast<size_t>(std::count_if(m_slots.begin(), m_slots.end(),
                                           [&](const auto& slot) { return sameSerial(slot.second); })) >= m_perSerial) {
    dropLeastRecent(sameSerial);
  }
  while (m_slots.size() >= m_capacity) dropLeastRecent([](const Slot&) { return true; });
  m_slots[*id] = Slot{Session{std::move(serial), std::move(files), {}}, now};
  return id;
}

bool SessionStore::use(const std::string& id, const std::function<void(Session&)>& action) {
  std::lock_guard lock(m_mutex);
  const auto now = m_now();
  dropExpired(now);
  const auto it = m_slots.find(id);
  if (it == m_slots.end()) return false;
  it->second.lastUsed = now;
  if (action) action(it->second.session);
  return true;
}

bool SessionStore::end(const std::string& id) {
  std::lock_guard lock(m_mutex);
  return m_slots.erase(id) > 0;
}

size_t SessionStore::size() {
  std::lock_guard lock(m_mutex);
  dropExpired(m_now());
  return m_slots.size();
}

}  // namespace server
