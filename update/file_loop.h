#pragma once
// The file loop of an update run: every listed entry checked and, unless the
// card's copy is current, fetched and put in place.

#include <vector>

#include "net/http_request.h"
#include "net/update_protocol.h"
#include "text/string_ids.h"
#include "update/kept_downloads.h"
#include "update/update_job.h"

namespace update {

struct FileLoopOutcome {
  bool complete = false;                         // every entry was handled
  int downloadCount = 0;                         // the entries whose turn began a fetch
  strings::StringId failure = strings::kNoText;  // what was told when the loop stopped short
};

// What a run may make a file from besides a whole fetch.
struct TakeUps {
  // What runs cut short fetched (null: nothing is taken up or kept); it
  // takes what this run leaves.
  KeptDownloads* kept = nullptr;
  // The server has block maps: a changed large file may be made from its
  // old copy's blocks.
  bool blockMaps = false;
};

// The entries' digests are those of the card's copies afterwards (for the
// revision-checked entries that were current, the card's own).
FileLoopOutcome runFileLoop(const JobRecord& record, JobServices& services, net::HttpRequest& session,
                            std::vector<net::FileEntry>& entries, TakeUps takeUps);

}  // namespace update
