#include "update/file_loop.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/overlapped_fetches.h"
#include "platform/card_directory.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/card_copy_check.h"
#include "update/card_paths.h"
#include "update/fetch_sink.h"
#include "update/progress_state.h"
#include "update/ver_dat.h"

namespace update {
namespace {

using platform::MessageKind;
constexpr size_t kDisplayNameMax = 247;

// A card name as far as it decides which card entry it reaches: ASCII
// letters of either case are one, as on a FAT-family card, and every byte of
// a multi-byte character is the same byte, so that two names that might be
// one are taken for one.
std::string foldedCardPath(std::string_view utf8Name) {
  const auto path = cardPath(utf8Name);
  std::string folded = path ? path->native() : std::string(utf8Name);
  for (char& c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80)
      c = static_cast<char>(0x80);
    else if (byte >= 'A' && byte <= 'Z')
      c = static_cast<char>(byte - 'A' + 'a');
  }
  return folded;
}

// Whether writing one of the two names could change what the other finds:
// the same entry, or one a folder on the other's way.
bool reachesTheSameEntry(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  return b.starts_with(a) && (a.size() == b.size() || b[a.size()] == '/');
}

// The file loop. Each entry is checked and, unless current, fetched; the
// fetches of the entries that follow are begun while the first is still on
// its way, up to the connections the run may use, so that the link's round
// trips overlap. What the person and the card see stays in list order: an
// entry's status, progress and messages come when its turn comes, its file
// is put in place then, and after the first failure no later file is.
class FileLoop {
 public:
  FileLoop(const JobRecord& record, JobServices& services, net::HttpRequest& session)
      : m_record(record),
        m_person(services.person),
        m_baseUrl(services.baseUrl),
        m_freeSpace(services.freeSpace),
        m_lookAheadEntries(kLookAheadPerConnection * (std::max<size_t>(services.connections, 1) - 1)),
        m_fetches(session, services.connections) {}

  ~FileLoop() { stop(); }
  FileLoop(const FileLoop&) = delete;
  FileLoop& operator=(const FileLoop&) = delete;

  // True when every entry was handled.
  bool run(std::vector<net::FileEntry>& entries) {
    const VerDatIndex verDat(entries);
    CardCopyCheck copies(verDat);
    for (size_t turn = 0; turn < entries.size();) {
      checkAhead(entries, turn, copies);
      // The turn's own fetch is waited for with its status showing; the
      // fetches begun meanwhile go out while the card is flushed.
      if (Fetch* first = m_ahead.front().get(); first && !announce(*first)) return stop();
      if (Fetch* first = m_ahead.front().get(); first && first->request) waitFor(*first, entries, turn, copies);
      collectEnded();
      checkAhead(entries, turn, copies);
      m_fetches.advance(false);
      collectEnded();
      flushEnded();
      // The turn, and the turns after it that need no more waiting, in
      // list order; their new names are flushed together after them, but
      // one that freed an old copy before the next file is put in place,
      // whose new name may take a cluster of the folder.
      for (bool first = true; !m_ahead.empty() && (first || isReady(m_ahead.front())); first = false, ++turn) {
        if (!settleRenames()) return stop();
        std::unique_ptr<Fetch> fetch = std::move(m_ahead.front());
        m_ahead.pop_front();
        if (!fetch) {
          m_progress.current.fetch_add(1);
          reportProgress(m_record.window);
          continue;
        }
        if ((!first && !announce(*fetch)) || !complete(*fetch)) return stop();
        m_renamed.push_back(std::move(fetch));
      }
      if (!settleRenames()) return stop();
    }
    // The digests of the last files may still be on their way into the
    // entries; a context that could not be made is a lack of memory.
    return m_hash.wait() || fail(strings::kMemoryError);
  }

  int downloadCount() const { return m_downloadCount; }
  // What the loop told the person when it stopped short.
  strings::StringId failure() const { return m_failure; }

 private:
  // How far ahead of its turn an entry may be checked, in entries for each
  // connection beside the first: enough to keep every connection busy
  // between a few current entries, not so many that the person waits for
  // checks far ahead. With one connection nothing is checked ahead: the
  // run goes strictly one entry after the other.
  static constexpr size_t kLookAheadPerConnection = 8;

  // An entry that is not current, from the moment its fetch was begun.
  struct Fetch {
    Fetch(net::FileEntry& entry, int index, std::unique_ptr<FetchSink> sink)
        : entry(entry), index(index), folded(foldedCardPath(entry.nameBytes())), sink(std::move(sink)) {}
    net::FileEntry& entry;
    const int index;
    const std::string folded;
    std::unique_ptr<FetchSink> sink;
    std::optional<FetchSink::Outcome> refused;  // the card could not take it: nothing was fetched
    net::HttpRequest* request = nullptr;        // while the transfer is on its way
    std::optional<CURLcode> result;             // once the transfer ended
    platform::Cause cause;                      // what became of the transfer
    bool flushed = false;                       // the card was flushed since its transfer ended
  };

  // A current entry, or a fetch with nothing left to wait for.
  static bool isReady(const std::unique_ptr<Fetch>& fetch) { return !fetch || fetch->refused || fetch->result; }

  // Checks the entries from the first unchecked one on, beginning the fetch
  // of each that is not current, until the connections are busy, the
  // look-ahead is used up or an entry must wait for those before it. The
  // entry of `turn` is always checked.
  void checkAhead(std::vector<net::FileEntry>& entries, size_t turn, CardCopyCheck& copies) {
    while (m_checked < entries.size() && !m_stopAhead) {
      net::FileEntry& entry = entries[m_checked];
      const bool due = m_checked == turn;
      if (!due && (m_checked - turn >= m_lookAheadEntries || mustWait(entry))) return;
      if (copies.isCurrent(entry)) {
        m_ahead.push_back(nullptr);
      } else {
        // In an entry's turn every fetch before it has been released, so a
        // request object is idle.
        net::HttpRequest* request = m_fetches.idle();
        if (!due && (!request || !roomAhead(entry.size))) {
          // Checked again in its turn, after the card has changed.
          return;
        }
        begin(entry, static_cast<int>(m_checked), *request);
      }
      ++m_checked;
    }
  }

  // Whether the entry must wait for the fetches before it: one of them
  // reaches the same card entry, whose check or file would then depend on
  // the other's coming first.
  bool mustWait(const net::FileEntry& entry) const {
    if (m_ahead.empty()) return false;
    const std::string folded = foldedCardPath(entry.nameBytes());
    return std::any_of(m_ahead.begin(), m_ahead.end(), [&folded](const std::unique_ptr<Fetch>& fetch) {
      return fetch && reachesTheSameEntry(fetch->folded, folded);
    });
  }

  // Whether the card has room for one more temporary beside those of the
  // fetches begun: a fetch ahead of its turn must never be what fills the
  // card for the one before it.
  bool roomAhead(uint64_t size) const {
    if (!m_root) return false;
    const std::optional<uint64_t> free = m_freeSpace(*m_root);
    if (!free) return true;
    uint64_t needed = size;
    for (const auto& fetch : m_ahead) {
      if (fetch) needed += fetch->entry.size;
    }
    return *free >= needed;
  }

  void begin(net::FileEntry& entry, int index, net::HttpRequest& request) {
    auto fetch = std::make_unique<Fetch>(entry, index,
                                         std::make_unique<FetchSink>(m_root ? &*m_root : nullptr, entry.nameBytes(),
                                                                     entry.size, m_freeSpace, m_hash, m_nameTrials));
    // Nothing is fetched for a file that cannot be written; nor for any
    // after it, whose turn will not come.
    fetch->refused = fetch->sink->prepare();
    if (fetch->refused) {
      m_stopAhead = true;
    } else {
      request.clearParameters();
      request.addParameter(u"f=" + platform::asciiToUtf16(std::to_string(index)));
      request.setUrl(m_baseUrl + std::u16string(net::kGetScript));
      request.setByteProgressHook([this, current = fetch.get()](uint64_t total, uint64_t now) {
        if (m_turn == current && m_turnProgress) m_turnProgress(total, now);
      });
      fetch->request = &request;
      m_fetches.start(request, *fetch->sink);
    }
    m_ahead.push_back(std::move(fetch));
  }

  // Gives the fetch's request object back for the next one.
  void release(Fetch& fetch) {
    if (!fetch.request) return;
    m_fetches.release(*fetch.request);
    fetch.request->setByteProgressHook(nullptr);
    fetch.request = nullptr;
  }

  // Every fetch whose transfer ended keeps what became of it and gives its
  // request object back, so that the next fetch can begin before this one's
  // turn.
  void collectEnded() {
    for (const std::unique_ptr<Fetch>& fetch : m_ahead) {
      if (!fetch || !fetch->request || !m_fetches.ended(*fetch->request)) continue;
      fetch->result = m_fetches.wait(*fetch->request);
      fetch->cause = fetch->request->transferCause();
      release(*fetch);
      if (fetch->result == CURLE_OK) fetch->sink->writeTail();
      // The run fails at this entry's turn at the latest: no entry after it
      // will have one, so nothing more is asked of the server.
      const FetchSink& sink = *fetch->sink;
      if (fetch->result != CURLE_OK ||
          net::checkFetchReply(sink.firstBytes(), sink.replyLength()) != net::FetchCheck::Valid) {
        m_stopAhead = true;
      }
    }
  }

  // The turn's transfer to its end, its progress shown. Every transfer that
  // ends meanwhile gives its connection to the next fetch at once, so that
  // none waits for the turn's.
  void waitFor(Fetch& fetch, std::vector<net::FileEntry>& entries, size_t turn, CardCopyCheck& copies) {
    m_turn = &fetch;
    m_turnProgress = fileProgressTo(m_record.window, fetch.entry.size);
    while (fetch.request) {
      m_fetches.advance(true);
      collectEnded();
      checkAhead(entries, turn, copies);
    }
    m_turn = nullptr;
    m_turnProgress = nullptr;
    endFileProgress();
  }

  // The files of the transfers that ended, flushed to the card at once
  // before any of them is put in place: one flush of the card, after which
  // each file's own flush finds nothing to write, in place of a journal
  // commit for each file. A single file is flushed by itself when it is put
  // in place.
  void flushEnded() {
    std::vector<Fetch*> ended;
    for (const std::unique_ptr<Fetch>& fetch : m_ahead) {
      if (fetch && fetch->result == CURLE_OK && !fetch->flushed) ended.push_back(fetch.get());
    }
    if (ended.size() < 2 || !m_root || !m_root->syncFileSystem()) return;
    for (Fetch* fetch : ended) fetch->flushed = true;
  }

  // The new names of the files just put in place that took an old copy's
  // place, flushed to the card before anything more is written, each folder
  // once. The first that fails is the failure of its file. The other new
  // names reach the card with the next flush.
  bool settleRenames() {
    std::vector<std::string_view> settled;
    for (const std::unique_ptr<Fetch>& fetch : m_renamed) {
      if (!fetch->sink->replacesOldCopy()) continue;
      const std::string& folder = fetch->sink->directoryPath();
      if (std::find(settled.begin(), settled.end(), folder) != settled.end()) continue;
      if (const platform::Result<void> synced = fetch->sink->syncDirectory(); !synced) {
        const platform::Cause cause = platform::Cause::fileError(folder.empty() ? "." : folder, synced.error());
        strings::tell(m_person, MessageKind::Plain, strings::kCannotCreateFile, fetch->index + 1, cause);
        m_failure = strings::kCannotCreateFile;
        return false;
      }
      settled.push_back(folder);
    }
    m_renamed.clear();
    return true;
  }

  // After a failure: the fetches begun ahead of their turn are stopped and
  // take back what they made, the last first, as their folders may hold
  // the temporaries of those after them. A fetch is stopped only once the
  // server has begun to answer it, so that the end of the session, which
  // follows, is the last request the server sees of the run; a transfer
  // that is never answered ends at its stall timeout.
  void abandonAhead() {
    const auto unanswered = [this](const std::unique_ptr<Fetch>& fetch) {
      return fetch && fetch->request && !m_fetches.answered(*fetch->request);
    };
    while (std::any_of(m_ahead.begin(), m_ahead.end(), unanswered)) m_fetches.advance(true);
    while (!m_ahead.empty()) {
      if (const std::unique_ptr<Fetch>& fetch = m_ahead.back()) {
        release(*fetch);
        fetch->sink->abandon();
      }
      m_ahead.pop_back();
    }
  }

  // Ends the loop short: the files already put in place keep their names,
  // those begun after them leave nothing.
  bool stop() {
    // Stopping short already: a name that does not reach the card now goes
    // with the next flush, and the failure told is the one that stopped.
    for (const std::unique_ptr<Fetch>& fetch : m_renamed) (void)fetch->sink->syncDirectory();
    m_renamed.clear();
    abandonAhead();
    return false;
  }

  bool fail(strings::StringId id, const platform::Cause& cause = {}) {
    strings::tell(m_person, MessageKind::Plain, id, cause);
    m_failure = id;
    return false;
  }
  // A folder that could not be made is numbered from 1001, any other
  // failure to create or write the file from 1.
  bool failCreate(const FetchSink& sink, FetchSink::Outcome outcome, int index) {
    const long long number = outcome == FetchSink::Outcome::NoDirectory ? 1001 + index : index + 1;
    strings::tell(m_person, MessageKind::Plain, strings::kCannotCreateFile, number, sink.failureCause());
    m_failure = strings::kCannotCreateFile;
    return false;
  }
  void appendStatus(const std::u16string& text) {
    m_progress.statusText += text;
    reportProgress(m_record.window);
  }

  // The start of a fetch's turn: its status, and its failure when the card
  // could not take it.
  bool announce(Fetch& fetch) {
    ++m_downloadCount;
    std::u16string displayName = platform::utf8ToUtf16(fetch.entry.nameBytes());
    if (displayName.size() > kDisplayNameMax) displayName.resize(kDisplayNameMax);
    appendStatus(strings::lookup(strings::kDownloadingFile) + displayName);
    return !fetch.refused || failCreate(*fetch.sink, *fetch.refused, fetch.index);
  }

  // The rest of a fetch's turn, its transfer ended: the checks of its reply,
  // and its file put in place.
  bool complete(Fetch& fetch) {
    if (fetch.result != CURLE_OK) return fail(strings::kDownloadIncomplete1, fetch.cause);
    const FetchSink& sink = *fetch.sink;
    const net::FetchCheck check = net::checkFetchReply(sink.firstBytes(), sink.replyLength());
    if (check == net::FetchCheck::TooShort) return fail(strings::kDownloadIncomplete2, fetch.cause);
    appendStatus(
        strings::formatNumber(strings::lookup(strings::kDownloadSize), static_cast<long long>(sink.replyLength()) - 2));
    if (check == net::FetchCheck::NoMarker) return fail(strings::kDownloadIncomplete3, fetch.cause);

    const FetchSink::Outcome outcome = fetch.sink->finish(fetch.entry.digest);
    if (outcome != FetchSink::Outcome::Written) return failCreate(*fetch.sink, outcome, fetch.index);
    m_progress.current.fetch_add(1);
    appendStatus(strings::lookup(strings::kDownloadOk));
    return true;
  }

  const JobRecord& m_record;
  platform::Person& m_person;
  const std::u16string& m_baseUrl;
  const FreeSpace& m_freeSpace;
  const size_t m_lookAheadEntries;
  ProgressState& m_progress = progressState();
  const std::optional<platform::CardDirectory> m_root = platform::CardDirectory::root().orNothing();
  int m_downloadCount = 0;
  strings::StringId m_failure = strings::kNoText;
  // Declared before the fetches: their sinks hash into it and try their
  // names in it to the end.
  PipelinedMd5 m_hash;
  NameTrials m_nameTrials{m_root ? &*m_root : nullptr};
  net::OverlappedFetches m_fetches;
  // The entries checked ahead of their turn, in list order: a fetch begun,
  // or null for a current entry.
  std::deque<std::unique_ptr<Fetch>> m_ahead;
  // The files put in place whose new names are not yet flushed.
  std::vector<std::unique_ptr<Fetch>> m_renamed;
  size_t m_checked = 0;  // the entries before this one have been checked
  // A fetch could not be begun, or one failed: no entry after it will be.
  bool m_stopAhead = false;
  // The fetch whose turn it is, and where its progress goes.
  const Fetch* m_turn = nullptr;
  std::function<void(uint64_t, uint64_t)> m_turnProgress;
};

}  // namespace

FileLoopOutcome runFileLoop(const JobRecord& record, JobServices& services, net::HttpRequest& session,
                            std::vector<net::FileEntry>& entries) {
  FileLoop loop(record, services, session);
  const bool complete = loop.run(entries);
  return {complete, loop.downloadCount(), loop.failure()};
}

}  // namespace update
