#pragma once
// When what the fetches wrote is flushed to the card, so that a card pulled
// at any moment keeps every file old or new, at the price of as few flushes
// as that allows.
//
// Each file's own data is flushed before its rename (FetchSink::finish).
// The files of transfers that ended together are flushed first with one
// flush of the card, after which each file's own flush finds nothing to
// write: one flush in place of a journal commit for each file.
//
// A new name is flushed with its folder before anything more is written to
// the card when the rename freed an old copy: on a FAT-family card the
// rename frees the old copy's clusters at once, and the next write may fill
// them; were the card pulled before the new name was down, the old name
// would point at the next file's bytes. So the files put in place one after
// the other are gathered here, and every folder among them whose rename
// freed an old copy is flushed once before the next file goes in place. A
// new name that freed nothing is only missing when the card is pulled
// before it is down; it goes with the next flush.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/card_directory.h"
#include "platform/cause.h"
#include "update/fetch_sink.h"

namespace update {

class CardFlushes {
 public:
  // `root` is the card root, null when it could not be opened.
  explicit CardFlushes(const platform::CardDirectory* root) : m_root(root) {}
  CardFlushes(const CardFlushes&) = delete;
  CardFlushes& operator=(const CardFlushes&) = delete;

  // The files of `endedFiles` transfers, written whole to the card's cache,
  // flushed with one flush of the card; a single file is left to its own
  // flush. True when the card was flushed.
  bool flushEnded(size_t endedFiles) const;

  // A file just put in place, the list's entry `index` (from 0); its sink
  // is kept until its name is settled.
  void placed(std::unique_ptr<FetchSink> sink, int index);

  // A folder that could not be flushed: the entry whose file it holds and
  // the system's reason.
  struct Unsettled {
    int index;
    platform::Cause cause;
  };
  // Flushes the folder of every file placed since the last call whose
  // rename freed an old copy, each folder once; the first that fails, or
  // nothing.
  std::optional<Unsettled> settle();
  // The same when the run stops short: every placed file's folder is
  // flushed, and a failure is not told, as the run already has its own.
  void settleQuietly();

 private:
  struct Placed {
    std::unique_ptr<FetchSink> sink;
    int index;
  };
  const platform::CardDirectory* m_root;
  std::vector<Placed> m_placed;
};

}  // namespace update
