#include "update/file_loop.h"

#include <algorithm>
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
#include "text/byte_figures.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "text/words.h"
#include "update/block_fetch.h"
#include "update/card_copy_check.h"
#include "update/card_flushes.h"
#include "update/card_paths.h"
#include "update/fetch_sink.h"
#include "update/kept_downloads.h"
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

// "(1.5 MiB fetched)" and a line end.
std::u16string fetchedLine(uint64_t bytes) {
  return strings::format(platform::utf8ToUtf16(strings::word(strings::Word::FetchedOfFile)),
                         {platform::utf8ToUtf16(strings::byteFigure(bytes))}) +
         u"\r\n";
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
//
// Each pass of run() takes three steps: fill the look-ahead (check the
// entries after the turn and begin their fetches), await the turn while
// driving the others, and place the ready turns in list order.
class FileLoop {
 public:
  FileLoop(const JobRecord& record, JobServices& services, net::HttpRequest& session,
           std::vector<net::FileEntry>& entries, TakeUps takeUps)
      : m_record(record),
        m_person(services.person),
        m_baseUrl(services.baseUrl),
        m_freeSpace(services.freeSpace),
        m_lookAheadEntries(kLookAheadPerConnection * (std::max<size_t>(services.connections, 1) - 1)),
        m_entries(entries),
        m_verDat(entries),
        m_kept(takeUps.kept),
        m_blockMaps(takeUps.blockMaps),
        m_fetches(session, services.connections) {}

  ~FileLoop() { stop(); }
  FileLoop(const FileLoop&) = delete;
  FileLoop& operator=(const FileLoop&) = delete;

  // True when every entry was handled.
  bool run() {
    while (m_turn < m_entries.size()) {
      fillLookAhead();
      if (!awaitTurn() || !placeReadyTurns()) return stop();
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
    // Refused: the card could not take it, nothing was fetched.
    // OnItsWay: the transfer goes on through `request`.
    // Ended: the transfer ended with `result`.
    // Flushed: ended, and the card was flushed since.
    enum class Stage { Refused, OnItsWay, Ended, Flushed };

    Fetch(net::FileEntry& entry, int index) : entry(entry), index(index), folded(foldedCardPath(entry.nameBytes())) {}
    net::FileEntry& entry;
    const int index;
    const std::string folded;
    std::unique_ptr<FetchSink> sink;
    Stage stage = Stage::Refused;
    FetchSink::Outcome refusal = FetchSink::Outcome::Written;  // once Refused
    net::HttpRequest* request = nullptr;                       // while OnItsWay
    CURLcode result = CURLE_OK;                                // once Ended
    platform::Cause cause;                                     // what became of the transfer
    // Made from the blocks of its old copy: what its ranges fetched.
    std::optional<uint64_t> fetchedByBlocks;
  };

  // A current entry, or a fetch with nothing left to wait for.
  static bool isReady(const std::unique_ptr<Fetch>& fetch) { return !fetch || fetch->stage != Fetch::Stage::OnItsWay; }

  // Step one: checks the entries from the first unchecked one on, beginning
  // the fetch of each that is not current, until the connections are busy,
  // the look-ahead is used up or an entry must wait for those before it.
  // The entry of the turn is always checked.
  void fillLookAhead() {
    while (m_checked < m_entries.size() && !m_stopAhead) {
      net::FileEntry& entry = m_entries[m_checked];
      const bool due = m_checked == m_turn;
      if (!due && (m_checked - m_turn >= m_lookAheadEntries || mustWait(entry))) return;
      const net::Digest listedDigest = entry.digest;
      if (m_copies.isCurrent(entry)) {
        // What an earlier run fetched of it is of no use now.
        if (m_kept && m_root) m_kept->drop(*m_root, entry.nameBytes(), listedDigest, entry.size);
        m_ahead.push_back(nullptr);
      } else {
        // In an entry's turn every fetch before it has been released, so a
        // request object is idle.
        net::HttpRequest* request = m_fetches.idle();
        // One that may be made from its old copy waits for its turn too:
        // its map and ranges are asked for one after the other.
        const bool fromOldCopy = m_blockMaps && m_kept && m_root && mayBuildFromOldCopy(entry);
        if (!due && (!request || !roomAhead(entry.size) || fromOldCopy)) {
          // Checked again in its turn, after the card has changed.
          return;
        }
        const int index = static_cast<int>(m_checked);
        const std::optional<uint64_t> fetched =
            fromOldCopy ? buildFromOldCopy(*m_root, entry, index, m_fetches, m_baseUrl, *m_kept) : std::nullopt;
        begin(entry, index, *request, m_kept);
        m_ahead.back()->fetchedByBlocks = fetched;
      }
      ++m_checked;
    }
  }

  // Step two: the turn's status, and its transfer to its end with its
  // progress shown, every other transfer that ends meanwhile giving its
  // connection to the next fetch at once; then the fetches begun meanwhile
  // go out, and the files of the transfers that ended are flushed together.
  // False when the card could not take the turn's file.
  bool awaitTurn() {
    Fetch* first = m_ahead.front().get();
    if (first && !announce(*first)) return false;
    if (first && first->stage == Fetch::Stage::OnItsWay) driveUntilEnded(*first);
    collectEnded();
    fillLookAhead();
    m_fetches.advance(false);
    collectEnded();
    flushEnded();
    return true;
  }

  // Step three: the turn, and the turns after it that need no more waiting,
  // in list order; their new names are flushed together after them, but one
  // that freed an old copy before the next file is put in place, whose new
  // name may take a cluster of the folder. False at the first failure.
  bool placeReadyTurns() {
    for (bool first = true; !m_ahead.empty() && (first || isReady(m_ahead.front())); first = false, ++m_turn) {
      if (!settleNames()) return false;
      std::unique_ptr<Fetch> fetch = std::move(m_ahead.front());
      m_ahead.pop_front();
      if (!fetch) {
        m_progress.current.fetch_add(1);
        reportProgress(m_record.window);
        continue;
      }
      if ((!first && !announce(*fetch)) || !complete(*fetch)) return false;
      m_flushes.placed(std::move(fetch->sink), fetch->index);
    }
    return settleNames();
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

  // `kept`: what earlier runs fetched, offered to the fetch (null: the
  // file is fetched whole).
  void begin(net::FileEntry& entry, int index, net::HttpRequest& request, KeptDownloads* kept) {
    auto fetch = std::make_unique<Fetch>(entry, index);
    start(*fetch, request, kept);
    m_ahead.push_back(std::move(fetch));
  }

  void start(Fetch& fetch, net::HttpRequest& request, KeptDownloads* kept) {
    const net::FileEntry& entry = fetch.entry;
    fetch.sink = std::make_unique<FetchSink>(m_root ? &*m_root : nullptr,
                                             FetchSink::Listed{entry.nameBytes(), entry.size, entry.digest},
                                             m_freeSpace, m_hash, m_nameTrials, kept);
    // Nothing is fetched for a file that cannot be written; nor for any
    // after it, whose turn will not come.
    if (const std::optional<FetchSink::Outcome> refusal = fetch.sink->prepare()) {
      fetch.refusal = *refusal;
      fetch.stage = Fetch::Stage::Refused;
      m_stopAhead = true;
    } else if (fetch.sink->adopted()) {
      // Whole on the card already: it waits only for its turn.
      fetch.stage = Fetch::Stage::Ended;
      fetch.result = CURLE_OK;
    } else {
      request.clearParameters();
      request.addParameter(net::fileIndexField(fetch.index));
      request.setUrl(m_baseUrl + std::u16string(net::kGetScript));
      request.setRangeFrom(fetch.sink->resumeFrom());
      request.setByteProgressHook([this, current = &fetch](uint64_t total, uint64_t now) {
        if (m_turnFetch == current && m_turnProgress) m_turnProgress(total, now);
      });
      fetch.stage = Fetch::Stage::OnItsWay;
      fetch.request = &request;
      m_fetches.start(request, *fetch.sink);
    }
  }

  // Gives the fetch's request object back for the next one.
  void release(Fetch& fetch) {
    if (fetch.stage != Fetch::Stage::OnItsWay) return;
    m_fetches.release(*fetch.request);
    fetch.request->setByteProgressHook(nullptr);
    fetch.request->setRangeFrom(0);
    fetch.request = nullptr;
  }

  // Every fetch whose transfer ended keeps what became of it and gives its
  // request object back, so that the next fetch can begin before this one's
  // turn.
  void collectEnded() {
    for (const std::unique_ptr<Fetch>& fetch : m_ahead) {
      if (fetch) collectIfEnded(*fetch);
    }
  }

  void collectIfEnded(Fetch& fetch) {
    if (fetch.stage != Fetch::Stage::OnItsWay || !m_fetches.ended(*fetch.request)) return;
    fetch.result = m_fetches.wait(*fetch.request);
    fetch.cause = fetch.request->transferCause();
    release(fetch);
    fetch.stage = Fetch::Stage::Ended;
    if (fetch.result == CURLE_OK) fetch.sink->writeTail();
    // The run fails at this entry's turn at the latest: no entry after it
    // will have one, so nothing more is asked of the server. A refused
    // range only has the file fetched whole in its turn.
    const FetchSink& sink = *fetch.sink;
    if (fetch.result != CURLE_OK ||
        (!sink.rangeRefused() &&
         net::checkFetchReply(sink.firstBytes(), sink.replyLength()) != net::FetchCheck::Valid)) {
      m_stopAhead = true;
    }
  }

  // The turn's transfer to its end, its progress shown, while the others go
  // on and the look-ahead fills as they end.
  void driveUntilEnded(Fetch& fetch) {
    m_turnFetch = &fetch;
    // The bytes kept from before count in.
    m_turnProgress = fileProgressTo(m_record.window, fetch.entry.size, fetch.sink->resumeFrom());
    while (fetch.stage == Fetch::Stage::OnItsWay) {
      m_fetches.advance(true);
      // The fetch may be one taken out of the look-ahead already.
      collectIfEnded(fetch);
      collectEnded();
      fillLookAhead();
    }
    m_turnFetch = nullptr;
    m_turnProgress = nullptr;
    endFileProgress();
  }

  // The files of the transfers that ended and were not flushed yet, flushed
  // together as CardFlushes decides.
  void flushEnded() {
    std::vector<Fetch*> ended;
    for (const std::unique_ptr<Fetch>& fetch : m_ahead) {
      if (fetch && fetch->stage == Fetch::Stage::Ended && fetch->result == CURLE_OK) ended.push_back(fetch.get());
    }
    if (!m_flushes.flushEnded(ended.size())) return;
    for (Fetch* fetch : ended) fetch->stage = Fetch::Stage::Flushed;
  }

  // The new names that must be down before the next file goes in place; the
  // first folder that fails is the failure of its file.
  bool settleNames() {
    const std::optional<CardFlushes::Unsettled> unsettled = m_flushes.settle();
    if (!unsettled) return true;
    strings::tell(m_person, MessageKind::Plain, strings::kCannotCreateFile, unsettled->index + 1, unsettled->cause);
    m_failure = strings::kCannotCreateFile;
    return false;
  }

  // After a failure: the fetches begun ahead of their turn are stopped and
  // take back what they made, the last first, as their folders may hold
  // the temporaries of those after them. A fetch is stopped only once the
  // server has begun to answer it, so that the end of the session, which
  // follows, is the last request the server sees of the run; a transfer
  // that is never answered ends at its stall timeout.
  void abandonAhead() {
    const auto unanswered = [this](const std::unique_ptr<Fetch>& fetch) {
      return fetch && fetch->stage == Fetch::Stage::OnItsWay && !m_fetches.answered(*fetch->request);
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
    m_flushes.settleQuietly();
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
    return fetch.stage != Fetch::Stage::Refused || failCreate(*fetch.sink, fetch.refusal, fetch.index);
  }

  // The rest of a fetch's turn, its transfer ended: the checks of its reply,
  // and its file put in place.
  bool complete(Fetch& fetch) {
    if (fetch.result == CURLE_OK && fetch.sink->rangeRefused() && !refetchWhole(fetch)) return false;
    if (!checkReply(fetch, true)) return false;
    FetchSink::Outcome outcome = fetch.sink->finish(fetch.entry.digest);
    if (outcome == FetchSink::Outcome::Mismatch) {
      // What an earlier run left was not the listed file after all: the
      // whole file now, in the same turn.
      if (!refetchWhole(fetch) || !checkReply(fetch, false)) return false;
      outcome = fetch.sink->finish(fetch.entry.digest);
    }
    if (outcome != FetchSink::Outcome::Written) return failCreate(*fetch.sink, outcome, fetch.index);
    m_progress.current.fetch_add(1);
    appendStatus(strings::lookup(strings::kDownloadOk));
    // A line of its own for a file the card held some of: what the network
    // carried of it.
    if (const uint64_t held = fetch.sink->resumeFrom(); held > 0) {
      const uint64_t fetched = fetch.fetchedByBlocks.value_or(fetch.sink->fileLength() - held);
      showFileTaken(fetch.entry.size, fetched);
      appendStatus(fetchedLine(fetched));
      endFileProgress();
    }
    return true;
  }

  // The reply's checks, the file's size told with them once.
  bool checkReply(const Fetch& fetch, bool tellSize) {
    if (fetch.result != CURLE_OK) return fail(strings::kDownloadIncomplete1, fetch.cause);
    const FetchSink& sink = *fetch.sink;
    const net::FetchCheck check =
        sink.adopted() ? net::FetchCheck::Valid : net::checkFetchReply(sink.firstBytes(), sink.replyLength());
    if (check == net::FetchCheck::TooShort) return fail(strings::kDownloadIncomplete2, fetch.cause);
    if (tellSize) {
      appendStatus(
          strings::formatNumber(strings::lookup(strings::kDownloadSize), static_cast<long long>(sink.fileLength())));
    }
    if (check == net::FetchCheck::NoMarker) return fail(strings::kDownloadIncomplete3, fetch.cause);
    return true;
  }

  // The turn's file fetched again from its start, on the first connection
  // free, while the others go on; nothing is kept of the first try.
  bool refetchWhole(Fetch& fetch) {
    fetch.sink->discard();
    fetch.sink.reset();
    net::HttpRequest* request = nullptr;
    // Bounded by the transfers on their way, each of which ends.
    while (!(request = m_fetches.idle())) {
      m_fetches.advance(true);
      collectEnded();
    }
    start(fetch, *request, nullptr);
    if (fetch.stage == Fetch::Stage::Refused) return failCreate(*fetch.sink, fetch.refusal, fetch.index);
    driveUntilEnded(fetch);
    return true;
  }

  const JobRecord& m_record;
  platform::Person& m_person;
  const std::u16string& m_baseUrl;
  const FreeSpace& m_freeSpace;
  const size_t m_lookAheadEntries;
  std::vector<net::FileEntry>& m_entries;
  const VerDatIndex m_verDat;
  KeptDownloads* const m_kept;
  const bool m_blockMaps;
  CardCopyCheck m_copies{m_verDat};
  ProgressState& m_progress = progressState();
  const std::optional<platform::CardDirectory> m_root = platform::CardDirectory::root().orNothing();
  int m_downloadCount = 0;
  strings::StringId m_failure = strings::kNoText;
  // Declared before the fetches: their sinks hash into it and try their
  // names in it to the end.
  PipelinedMd5 m_hash;
  NameTrials m_nameTrials{m_root ? &*m_root : nullptr};
  net::OverlappedFetches m_fetches;
  // The files put in place whose new names may not be down yet.
  CardFlushes m_flushes{m_root ? &*m_root : nullptr};
  // The entries checked ahead of their turn, in list order: a fetch begun,
  // or null for a current entry.
  std::deque<std::unique_ptr<Fetch>> m_ahead;
  size_t m_turn = 0;     // the entry whose turn it is
  size_t m_checked = 0;  // the entries before this one have been checked
  // A fetch could not be begun, or one failed: no entry after it will be.
  bool m_stopAhead = false;
  // The fetch whose turn it is, and where its progress goes.
  const Fetch* m_turnFetch = nullptr;
  std::function<void(uint64_t, uint64_t)> m_turnProgress;
};

}  // namespace

FileLoopOutcome runFileLoop(const JobRecord& record, JobServices& services, net::HttpRequest& session,
                            std::vector<net::FileEntry>& entries, TakeUps takeUps) {
  FileLoop loop(record, services, session, entries, takeUps);
  const bool complete = loop.run();
  return {complete, loop.downloadCount(), loop.failure()};
}

}  // namespace update
