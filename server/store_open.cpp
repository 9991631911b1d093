/*
 * Chooses the store by the location's prefix alone, matched case-sensitively: the two PostgreSQL
 * schemes open the shared store, and any other text goes to SQLite as a file.
 */
#include "server/store_open.h"

#include "server/postgres_store.h"
#include "server/sqlite_store.h"

namespace server {

bool isPostgresUri(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::shared_ptr<Store> openStore(const std::string& location, size_t connections, std::string& error) {
  if (isPostgresUri(location)) return PostgresStore::open(location, connections, error);
  return SqliteStore::open(location, error);
}

}  // namespace server
