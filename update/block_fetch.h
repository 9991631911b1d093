#pragma once
// A changed large file made from the blocks its old copy on the card
// already holds and the byte ranges of it fetched, so that a map with a few
// blocks changed costs the link those blocks, not the file. Our server
// publishes each large file's block map (net/block_map.h, script/map.php);
// the old copy is scanned for the blocks (update/block_match.h), they are
// copied into a download temporary beside it, the rest is fetched with
// ranges, and the temporary is offered to the run as a whole download,
// which puts it in place only once the MD5 of what the card holds is the
// listed one. Anything short of that (no map, a server without ranges, an
// old copy that holds too little) leaves nothing, and the file is fetched
// whole as without.

#include <cstdint>
#include <optional>
#include <string>

#include "net/http_request.h"
#include "net/overlapped_fetches.h"
#include "net/update_protocol.h"
#include "platform/card_directory.h"
#include "update/kept_downloads.h"

namespace update {

// The old copy must hold at least this share of the new file, in tenths,
// for the blocks to be worth a map, a scan and several requests.
inline constexpr uint64_t kLeastReusedTenths = 1;

// Whether `entry` may be made so: large enough for a map, and the card
// holds a copy of its name.
bool mayBuildFromOldCopy(const net::FileEntry& entry);

// Makes the file of list entry `index` from its old copy and offers it to
// `kept`; the bytes fetched for it, or nothing when it is to be fetched
// whole. The run's connections are all free, and are again after it.
std::optional<uint64_t> buildFromOldCopy(const platform::CardDirectory& root, const net::FileEntry& entry, int index,
                                         net::OverlappedFetches& fetches, const std::u16string& baseUrl,
                                         KeptDownloads& kept);

// For a dry run: what making the file so would fetch, asked of the server
// and found on the card as a run would, nothing written; nothing when it
// would be fetched whole.
std::optional<uint64_t> bytesByBlocks(const net::FileEntry& entry, int index, net::HttpRequest& request,
                                      const std::u16string& baseUrl);

}  // namespace update
