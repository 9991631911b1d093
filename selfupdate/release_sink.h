#pragma once
// The client release as it arrives, written to a temporary in the card root
// instead of memory. A download that stops short is flushed and kept under
// a name bound to the release's address and the bytes it holds, so that the
// next download of the same address asks only for the rest.
//
// The temporary is ".meridax-release-", the MD5 of the address in 32
// lower-case hex digits and, once kept, "-" and the bytes kept
// (platform::keptTemporaryName). Its prefix is none of a list run's
// temporaries, and no file list may write a name of it in the card root
// (update/program_files.h). Nothing kept is trusted beyond the signature
// check of the whole file on the card.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "platform/atomic_file.h"
#include "platform/card_directory.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "update/client_names.h"

namespace selfupdate {

// The temporary a release from `url` is written to.
std::string releaseTemporaryName(std::string_view url);

class ReleaseSink : public net::ReplySink {
 public:
  // `root` is the card root; it outlives the sink.
  ReleaseSink(const platform::CardDirectory& root, std::string_view url);
  // The temporary goes unless it was kept or put in place.
  ~ReleaseSink();
  ReleaseSink(const ReleaseSink&) = delete;
  ReleaseSink& operator=(const ReleaseSink&) = delete;

  // Takes up what a download of the same address kept, or starts an empty
  // temporary; every other kept release goes. The system's reason when no
  // temporary can be had.
  platform::Result<void> prepare();

  // The bytes the file holds already, from which the rest is asked for;
  // 0 once a reply starts the file over.
  uint64_t resumeFrom() const { return m_resumeFrom; }

  void startReply(long status) override;
  void take(std::string_view chunk) override;

  // After a transfer that ended well, with its status: a reply without a
  // body counts as one that starts the file over unless it continues it.
  void ended(long status);
  // The reply continued the bytes taken up (206 to a ranged request).
  bool continued() const { return m_continued; }
  // The reply is the release: 200, or the rest of it.
  bool heldRelease() const { return m_status == 200 || m_continued; }

  // Starts the file over for a whole fetch.
  void restart();

  // The file, for its check; flushed to the card first.
  int flushedFile();
  int file() const { return m_file.get(); }

  // For a download that stopped short: the release bytes that arrived are
  // flushed and kept for the next download; anything else goes.
  void keep();
  // Removes the temporary.
  void discard();
  // Renames the temporary over `name` in the card root.
  platform::Result<void> placeAs(std::string_view name);

 private:
  // What was kept for this address, renamed to the temporary's name; the
  // bytes it holds, 0 when nothing was.
  uint64_t takeUpKept();
  void startOver();

  const platform::CardDirectory& m_root;
  std::string m_name;
  platform::UniqueFd m_file;
  bool m_onCard = false;  // the temporary exists under m_name
  platform::TemporaryInFlight m_inFlight;
  uint64_t m_resumeFrom = 0;
  long m_status = 0;
  bool m_replied = false;
  bool m_continued = false;
  bool m_writeFailed = false;
};

}  // namespace selfupdate
