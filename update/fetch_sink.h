#pragma once
// One file fetch's reply, written to the card as it arrives. The two-byte
// marker is held back; the contents go to a temporary file beside the target
// and are hashed on the way, and the temporary replaces the target only once
// the whole transfer arrived and the file was closed. So a download takes no
// memory of its size, an interrupted one leaves the card's old copy whole,
// and the written file is never read back for its digest.
//
// A card too full for both copies gets the target emptied and written in
// place instead (an interrupted download then leaves a partial file, as an
// update on such a card always could).
//
// What a run cut short fetched is taken up (kept_downloads.h): a temporary
// that holds the whole file is put in place without a fetch, one that holds
// a part asks the server for the rest only. Either is put in place only
// once the MD5 of all its bytes, read from the card, is the listed one. A
// fetch that stops short keeps its temporary, flushed, for a later run.
//
// The file is created (or, in place, opened) before the transfer begins, and
// a new file's name is tried on the card, so a card that cannot be written,
// or cannot hold the name, fails before anything is fetched. Failures of
// the write are not reported while the reply arrives: the job checks the
// transfer, the reply's length and marker first, and only then asks for the
// outcome of the write, so every failure keeps its message and its order.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "net/update_protocol.h"
#include "platform/atomic_file.h"
#include "platform/card_directory.h"
#include "update/card_paths.h"
#include "update/kept_downloads.h"
#include "update/name_trials.h"
#include "update/pipelined_md5.h"

namespace update {

// Free bytes where a download would go; the card's own figure unless a test
// makes the card full.
using FreeSpace = std::function<std::optional<uint64_t>(const platform::CardDirectory&)>;

class FetchSink : public net::ReplySink {
 public:
  enum class Outcome {
    Written,
    NameRefused,  // outside the card or a client program: nothing created or written
    NoDirectory,  // a directory of the name could not be created
    NotCreated,   // the file could not be created, written or put in place
    Mismatch      // a download taken up is not the listed file: fetch it whole
  };

  // Where a sink is in its one order of calls:
  //   prepare()                       Fresh   -> Ready, Failed, or Whole
  //                                   (a whole download taken up)
  //   take() of the first contents    Ready   -> Writing or Failed
  //                                   (from Fresh it prepares first)
  //   writeTail()                     Writing -> Whole or Failed
  //   finish()                        Whole   -> Placed or Failed
  //   abandon()                       any but Placed -> Abandoned
  // The marker and an error page are only counted, in any stage before
  // Whole; a reply that holds no contents leaves the sink Ready until
  // finish() fails it. Each member checks the stage on entry: a call out
  // of order is the program's fault, not the card's.
  enum class Stage { Fresh, Ready, Writing, Whole, Placed, Failed, Abandoned };

  // What the list says of the file.
  struct Listed {
    std::string_view cardName;
    uint64_t size = 0;
    net::Digest digest{};
  };

  // `root` is the card root, null when it could not be opened; `hash` is
  // the run's hasher, which gets a stream of its own for this file;
  // `nameTrials` tries the name of a new file; `kept` (or null) offers what
  // earlier runs fetched of it.
  FetchSink(const platform::CardDirectory* root, const Listed& listed, const FreeSpace& freeSpace, PipelinedMd5& hash,
            NameTrials& nameTrials, KeptDownloads* kept);
  ~FetchSink();
  FetchSink(const FetchSink&) = delete;
  FetchSink& operator=(const FetchSink&) = delete;

  // Creates the temporary file (or opens the file to be written in place,
  // not yet emptied) before anything is fetched, so that a card that cannot
  // be written fails before the transfer; the failure, or nothing.
  std::optional<Outcome> prepare();

  // Once prepared: the bytes of the file the card holds already, from which
  // the fetch asks for the rest (0: the whole file).
  uint64_t resumeFrom() const { return m_resumeFrom; }
  // Once prepared: the whole file was found on the card, nothing is to be
  // fetched.
  bool adopted() const { return m_resumeFrom > 0 && m_resumeFrom == m_listedSize; }

  void startReply(long status) override;
  // The server refused the range a resumed fetch asked for (an older
  // server of ours answers 416 to any): the file is to be fetched whole.
  bool rangeRefused() const { return m_resumeFrom > 0 && m_status == 416; }
  void take(std::string_view chunk) override;

  // What arrived: its length and its first bytes (up to the marker's length).
  uint64_t replyLength() const { return m_length; }
  std::string_view firstBytes() const { return m_marker; }
  // The file's bytes: those the reply carried and those it continued.
  uint64_t fileLength() const;

  // After the transfer: writes what the hasher still holds of the contents,
  // so that the file is whole in the card's cache and a flush of the whole
  // card takes it along, and asks the card to begin writing what it was not
  // yet asked to, while other transfers go on.
  void writeTail();

  // For a transfer that succeeded with a valid reply: makes the contents
  // durable, closes the file and puts it in place (for a download taken up,
  // once its MD5 is the listed one: Mismatch otherwise). The file's own flush
  // stays even after a flush of the whole card: on a card mounted through
  // FUSE the whole card's flush reaches no driver, and on others the
  // file's then finds nothing left to write. Anything else that
  // was begun is removed by the destructor. When Written, the MD5 of what
  // was written arrives in `digest` once the run's hasher has got to it
  // (PipelinedMd5::wait). The new name is not flushed here: CardFlushes
  // decides when it is.
  Outcome finish(net::Digest& digest);
  // Once placed: whether the file took the place of a copy the card held.
  bool replacesOldCopy() const;
  // Once placed: flushes the entries of the folder the file was put in.
  platform::Result<void> syncDirectory() const;
  // The folder's path below the card root.
  const std::string& directoryPath() const { return m_directories.path; }

  // After a failure of prepare() or finish(): the file's path on the card and
  // the system's reason.
  platform::Cause failureCause() const;

  // For a fetch that will be made again whole: its temporary goes.
  void discard();

  // For a fetch begun ahead of its turn that will not be needed after all:
  // its temporary is kept for a later run when it holds fetched bytes, else
  // it goes, and so do the folders it made.
  void abandon();

 private:
  // How the new contents reach the target's name.
  enum class Placement {
    NewName,   // a temporary renamed to a name the card does not hold
    OverCopy,  // a temporary renamed over the card's copy
    InPlace    // the card's copy emptied and written over: no room for both
  };

  // Fails an assertion unless the sink is at one of `stages`.
  void expect(std::initializer_list<Stage> stages) const;
  void startFile();
  // Takes up what an earlier run fetched of the file; false (with it gone)
  // when a fresh temporary is to be made.
  bool takeUp(const KeptDownload& found);
  bool adoptWhole();
  bool resumePart(uint64_t usable);
  void startContents();
  // Starts the file over: the reply holds it whole.
  void restart();
  // A temporary that holds fetched bytes is flushed and kept for a later
  // run; any other goes.
  void keepOrRemoveTemporary();
  void removeTemporary();
  // Records the failure with the errno value that explains it; the first
  // one stays.
  void fail(Outcome outcome, int error);
  Outcome failed(Outcome outcome, int error);
  void write(std::string_view contents);
  // Counts what was written and asks the card to write it out once a step
  // has gathered, or the file is `whole`.
  void wrote(size_t bytes, bool whole);

  const platform::CardDirectory* m_root;
  std::string m_cardName;
  uint64_t m_listedSize;
  net::Digest m_listedDigest;
  const FreeSpace& m_freeSpace;
  KeptDownloads* m_kept;
  uint64_t m_resumeFrom = 0;
  long m_status = 0;  // the reply's

  Stage m_stage = Stage::Fresh;
  uint64_t m_length = 0;
  std::string m_marker;
  // Once Failed: what failed, and the errno value that explains it (0 for
  // a name refused by this program, not by the system).
  Outcome m_failure = Outcome::Written;
  int m_failureError = 0;
  // The directories of the name as far as they were made, the file's among them.
  CardDirectories m_directories;
  std::string m_target;     // the file's name in its directory
  std::string m_temporary;  // empty when writing in place, and once renamed
  Placement m_placement = Placement::NewName;
  platform::UniqueFd m_file;
  // How much of a long file the card is asked to write at a time.
  static constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;
  uint64_t m_written = 0;        // bytes of the contents written to the file
  uint64_t m_writeBackFrom = 0;  // where the card was not yet asked to write
  platform::TemporaryInFlight m_inFlight;
  PipelinedMd5& m_hasher;
  std::optional<PipelinedMd5::Stream> m_hash;
  NameTrials& m_nameTrials;
};

}  // namespace update
