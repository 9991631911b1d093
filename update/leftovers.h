#pragma once
// The temporary files of a run that was cut short (the card pulled, the
// process killed) stay on the card; no one else would ever remove them. A
// name alone does not make a file ours: anyone may name a file as we name
// our temporaries. So a run stamps the names of its temporaries, and records
// the stamp on the card, flushed, before it makes the first of them; the
// next run removes only what carries a recorded stamp. The record survives
// a card pulled at any moment, as a FAT-family card has no extended
// attributes that could mark the files themselves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/card_directory.h"
#include "update/kept_downloads.h"

namespace update {

// The record of the stamps of the runs under way, in the card root: one
// stamp a line.
inline constexpr std::string_view kRunRecordName = ".meridax-runs";

// True for a name this program gives its own temporaries, stamped with one
// of `stamps`: a download's (".meridax-download-", the stamp and six
// letters or digits) and a record replaced whole (".pass.ini.", ".ver.dat."
// or ".wifisettings.dat.", the stamp and six).
bool isLeftoverTemporaryName(std::string_view name, const std::vector<std::string>& stamps);

struct LeftoverSweep {
  int removed = 0;    // files and folders
  bool whole = true;  // every leftover found was removed
};

// The binding of a download's temporary stamped with one of `stamps` that
// carries one (temporary_names.h); nothing for any other name.
std::optional<DownloadBinding> boundDownload(std::string_view name, const std::vector<std::string>& stamps);

// Removes every regular file of such a name in `root` and the folders below
// it, passing no link, and every folder named as a download's temporary
// with such a stamp that holds no more than one regular file (where
// NameTrials tried a name) with it; nothing else. A bound download that
// `kept` keeps stays (none without `kept`).
LeftoverSweep removeLeftoverTemporaries(const platform::CardDirectory& root, const std::vector<std::string>& stamps,
                                        KeptDownloads* kept = nullptr);

// A run's mark, from the sweep of what earlier runs left to the run's end.
class RunStamp {
 public:
  // Removes the leftovers of the runs the record names but the downloads
  // `kept` keeps, records a fresh stamp beside theirs and stamps every
  // temporary made from now on with it. When the record cannot be written
  // the run's temporaries go unstamped: whatever a cut then leaves is never
  // taken for ours. `kept` must outlive the stamp.
  RunStamp(platform::CardDirectory root, KeptDownloads& kept);
  // The run's temporaries are gone or kept by now: the record names the
  // stamps of what stays (downloads kept, leftovers that could not be
  // removed), and leaves the card when nothing does.
  ~RunStamp();
  RunStamp(const RunStamp&) = delete;
  RunStamp& operator=(const RunStamp&) = delete;

  // Empty when the record could not be written.
  const std::string& stamp() const { return m_stamp; }

 private:
  platform::CardDirectory m_root;
  KeptDownloads& m_downloads;
  std::vector<std::string> m_kept;  // earlier runs' stamps whose leftovers could not be removed
  std::string m_stamp;
};

}  // namespace update
