#pragma once
// The store the --store option names: a PostgreSQL connection URI
// (postgresql://... or postgres://...) for a store several instances share,
// anything else the file of a single machine's SQLite store.

#include <cstddef>
#include <memory>
#include <string>

#include "server/store.h"

namespace server {

bool isPostgresUri(const std::string& location);

// `connections` bounds a PostgreSQL store's pool (the server's workers); a
// SQLite store has its one connection. Nothing, with `error` set, when the
// store cannot be opened.
std::shared_ptr<Store> openStore(const std::string& location, size_t connections, std::string& error);

}  // namespace server
