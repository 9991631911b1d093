#pragma once
// A catalog snapshot as bytes, so that the store can keep the list a login
// was sent and a restarted server can still tell which file an index named.
// The count of files (4 bytes, big-endian), then for each its list entry as
// it went on the wire, the length of its server-side path (4 bytes) and the
// path.

#include <optional>
#include <string>
#include <string_view>

#include "server/catalog.h"

namespace server {

std::string encodeListing(const CatalogSnapshot& files);
// Nothing when `bytes` is not a whole listing, nothing more.
std::optional<CatalogSnapshot> decodeListing(std::string_view bytes);

}  // namespace server
