#include "server/session_store.h"

#include <algorithm>

#include "server/listing_codec.h"

namespace server {

SessionStore::SessionStore(std::shared_ptr<Store> store, std::chrono::seconds idleLimit, size_t capacity, Clock now,
                           size_t perSerial)
    : m_store(std::move(store)),
      m_idleMs(std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit).count()),
      m_capacity(std::max<size_t>(capacity, 1)),
      m_now(std::move(now)),
      m_perSerial(std::max<size_t>(perSerial, 1)) {}

int64_t SessionStore::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_now().time_since_epoch()).count();
}

std::optional<int64_t> SessionStore::listingOf(const std::shared_ptr<const CatalogSnapshot>& files) {
  if (!files || files->empty()) return 0;
  {
    // The catalog hands out one snapshot while it does not change, so a
    // login finds its list here without encoding it.
    std::lock_guard lock(m_mutex);
    for (const auto& [number, kept] : m_listings) {
      if (kept == files) return number;
    }
  }
  const std::string content = encodeListing(*files);
  const auto number = m_store->keepListing(tokenDigest(content), content);
  if (!number) return std::nullopt;
  std::lock_guard lock(m_mutex);
  // An equal list read back from the store after a restart gives way to the
  // catalog's own, which later logins bring.
  m_listings[*number] = files;
  return number;
}

std::shared_ptr<const CatalogSnapshot> SessionStore::filesOf(int64_t number) {
  if (number == 0) return m_noFiles;
  {
    std::lock_guard lock(m_mutex);
    if (const auto kept = m_listings.find(number); kept != m_listings.end()) return kept->second;
  }
  const auto content = m_store->listing(number);
  auto files = content ? decodeListing(*content) : std::nullopt;
  if (!files) return nullptr;
  std::lock_guard lock(m_mutex);
  // Two requests may read it at once; both then use the first one kept.
  return m_listings.try_emplace(number, std::make_shared<const CatalogSnapshot>(std::move(*files))).first->second;
}

void SessionStore::forgetDroppedListings() {
  {
    std::lock_guard lock(m_mutex);
    if (m_listings.size() <= 1) return;
  }
  const auto kept = m_store->listingNumbers();
  std::lock_guard lock(m_mutex);
  std::erase_if(m_listings,
                [&](const auto& entry) { return std::find(kept.begin(), kept.end(), entry.first) == kept.end(); });
}

std::optional<std::string> SessionStore::create(std::string serial, std::shared_ptr<const CatalogSnapshot> files) {
  auto id = randomHex();
  if (!id) return std::nullopt;
  const std::string digest = tokenDigest(*id);
  // A list dropped by another login between keeping it and starting this
  // session is kept again; misses in a row mean a store that fails.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto listing = listingOf(files);
    if (!listing) return std::nullopt;
    const SessionStart started =
        m_store->createSession(digest, {serial, *listing, {}}, nowMs(), {m_idleMs, m_capacity, m_perSerial});
    if (started == SessionStart::Failed) return std::nullopt;
    if (started == SessionStart::Started) {
      forgetDroppedListings();
      return id;
    }
    std::lock_guard lock(m_mutex);
    m_listings.erase(*listing);
  }
  return std::nullopt;
}

bool SessionStore::use(const std::string& id, const std::function<void(Session&)>& action) {
  if (id.empty()) return false;
  const std::string digest = tokenDigest(id);
  const int64_t now = nowMs();
  const auto stored = m_store->touchSession(digest, now, m_idleMs, kTouchEvery.count());
  if (!stored) return false;
  auto files = filesOf(stored->listing);
  if (!files) return false;
  if (!action) return true;
  Session session{stored->serial, files, stored->values};
  action(session);
  if (session.values == stored->values) return true;
  return m_store->changeSessionValues(digest, now, m_idleMs, [&](std::map<std::string, std::string>& values) {
    Session current{stored->serial, files, std::move(values)};
    action(current);
    values = std::move(current.values);
  });
}

bool SessionStore::end(const std::string& id) { return !id.empty() && m_store->endSession(tokenDigest(id)); }

size_t SessionStore::size() { return m_store->liveSessions(nowMs(), m_idleMs); }

}  // namespace server
