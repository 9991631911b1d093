#include "update/block_fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "net/block_map.h"
#include "net/overlapped_fetches.h"
#include "platform/atomic_file.h"
#include "platform/utf.h"
#include "update/block_match.h"
#include "update/card_paths.h"
#include "update/temporary_names.h"

namespace update {
namespace {

// One range's reply written where the range belongs in the file: a 206
// with the fetch marker and exactly the range's bytes, nothing else.
class RangeSink : public net::ReplySink {
 public:
  RangeSink(int fd, const ByteRange& range) : m_fd(fd), m_range(range) {}

  void startReply(long status) override { m_partial = status == 206; }

  void take(std::string_view chunk) override {
    net::takeFetchMarker(m_marker, chunk);
    if (!m_partial || m_marker != net::kFetchMarker || m_failed) return;
    if (m_written + chunk.size() > m_range.length) {
      m_failed = true;
      return;
    }
    while (!chunk.empty()) {
      const ssize_t put = ::pwrite(m_fd, chunk.data(), chunk.size(), static_cast<off_t>(m_range.offset + m_written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        m_failed = true;
        return;
      }
      m_written += static_cast<uint64_t>(put);
      chunk.remove_prefix(static_cast<size_t>(put));
    }
  }

  bool whole() const { return m_partial && !m_failed && m_marker == net::kFetchMarker && m_written == m_range.length; }

 private:
  const int m_fd;
  const ByteRange m_range;
  bool m_partial = false;
  bool m_failed = false;
  std::string m_marker;
  uint64_t m_written = 0;
};

// The map of list entry `index`, when the server has one of the listed file.
std::optional<net::BlockMap> fetchMap(const net::FileEntry& entry, int index, net::HttpRequest& request,
                                      const std::u16string& baseUrl) {
  request.clearParameters();
  request.addParameter(net::fileIndexField(index));
  request.setUrl(baseUrl + std::u16string(net::kMapScript));
  if (request.perform() != CURLE_OK || request.responseStatus() != 200) return std::nullopt;
  std::optional<net::BlockMap> map = net::decodeBlockMap(request.reply());
  request.clearReply();
  // A map of another version than the list's is of no use.
  if (!map || map->fileSize != entry.size || map->fileDigest != entry.digest) return std::nullopt;
  return map;
}

// The old copy, the map and what to copy and fetch, when the file is worth
// making from its old copy.
struct Planned {
  platform::UniqueFd old;
  net::BlockMap map;
  BlockPlan plan;
};

std::optional<Planned> planFromCard(const net::FileEntry& entry, int index, net::HttpRequest& request,
                                    const std::u16string& baseUrl) {
  platform::Result<platform::UniqueFd> old = openCardFile(entry.nameBytes());
  struct stat oldStatus {};
  if (!old || ::fstat(old->get(), &oldStatus) != 0) return std::nullopt;
  std::optional<net::BlockMap> map = fetchMap(entry, index, request, baseUrl);
  if (!map) return std::nullopt;
  platform::Result<BlockPlan> plan = planFromOldCopy(*map, old->get(), static_cast<uint64_t>(oldStatus.st_size));
  if (!plan || plan->reusedBytes * 10 < entry.size * kLeastReusedTenths) return std::nullopt;
  return Planned{std::move(*old), std::move(*map), std::move(*plan)};
}

// Fetches every range into `fd`, on as many connections at once as are
// free, so that scattered changes cost a round trip per connection rather
// than one each; false at the first that does not arrive whole, the others
// then stopped.
bool fetchRanges(net::OverlappedFetches& fetches, const std::vector<ByteRange>& ranges, int fd, int index,
                 const std::u16string& baseUrl) {
  struct InFlight {
    net::HttpRequest* request;
    std::unique_ptr<RangeSink> sink;
  };
  std::vector<InFlight> inFlight;
  const auto release = [&fetches](const InFlight& fetch) {
    fetches.release(*fetch.request);
    fetch.request->setRangeFrom(0);
  };
  size_t next = 0;
  bool whole = true;
  while (whole && (next < ranges.size() || !inFlight.empty())) {
    for (net::HttpRequest* request; next < ranges.size() && (request = fetches.idle()) != nullptr; ++next) {
      const ByteRange& range = ranges[next];
      auto sink = std::make_unique<RangeSink>(fd, range);
      request->clearParameters();
      request->addParameter(net::fileIndexField(index));
      request->setUrl(baseUrl + std::u16string(net::kGetScript));
      request->setRange(range.offset, range.offset + range.length - 1);
      fetches.start(*request, *sink);
      inFlight.push_back({request, std::move(sink)});
    }
    fetches.advance(true);
    std::erase_if(inFlight, [&](const InFlight& fetch) {
      if (!fetches.ended(*fetch.request)) return false;
      whole = fetches.wait(*fetch.request) == CURLE_OK && fetch.sink->whole() && whole;
      release(fetch);
      return true;
    });
  }
  for (const InFlight& fetch : inFlight) release(fetch);
  return whole;
}

// A temporary that goes unless it is kept.
struct Temporary {
  const platform::CardDirectory& folder;
  std::string name;
  platform::UniqueFd file;
  platform::TemporaryInFlight inFlight;
  bool kept = false;
  ~Temporary() {
    inFlight.release();
    file.close();
    if (!kept) (void)folder.remove(name);
  }
};

}  // namespace

bool mayBuildFromOldCopy(const net::FileEntry& entry) {
  return entry.size >= net::kBlockMapThreshold && openCardFile(entry.nameBytes()).ok();
}

std::optional<uint64_t> buildFromOldCopy(const platform::CardDirectory& root, const net::FileEntry& entry, int index,
                                         net::OverlappedFetches& fetches, const std::u16string& baseUrl,
                                         KeptDownloads& kept) {
  net::HttpRequest* const request = fetches.idle();
  if (!request) return std::nullopt;
  const std::optional<Planned> planned = planFromCard(entry, index, *request, baseUrl);
  if (!planned) return std::nullopt;
  const BlockPlan& plan = planned->plan;

  const CardDirectories directories = createCardDirectories(root, entry.nameBytes());
  if (!directories.directory) return std::nullopt;
  const platform::CardDirectory& folder = *directories.directory;
  Temporary temporary{folder, {}, {}, {}};
  platform::Result<platform::UniqueFd> file =
      folder.createTemporary(kDownloadTemporaryPrefix, temporary.name, downloadBindingSuffix(entry.digest, entry.size));
  if (!file) return std::nullopt;
  temporary.file = std::move(*file);
  // A file with holes where ranges were still to come is no part to resume:
  // a signal removes it.
  temporary.inFlight = platform::TemporaryInFlight(folder.fd(), temporary.name);
  if (!copyReusedBlocks(plan, planned->map, planned->old.get(), temporary.file.get())) return std::nullopt;

  if (!fetchRanges(fetches, plan.missing, temporary.file.get(), index, baseUrl)) return std::nullopt;
  if (::ftruncate(temporary.file.get(), static_cast<off_t>(entry.size)) != 0 || ::fsync(temporary.file.get()) != 0) {
    return std::nullopt;
  }
  const std::string whole = platform::keptTemporaryName(temporary.name, entry.size);
  if (!folder.rename(temporary.name, whole)) return std::nullopt;
  temporary.kept = true;
  kept.offerWhole(directories.path, whole, entry.digest, entry.size);
  return plan.fetchBytes;
}

std::optional<uint64_t> bytesByBlocks(const net::FileEntry& entry, int index, net::HttpRequest& request,
                                      const std::u16string& baseUrl) {
  if (!mayBuildFromOldCopy(entry)) return std::nullopt;
  const std::optional<Planned> planned = planFromCard(entry, index, request, baseUrl);
  if (!planned) return std::nullopt;
  return planned->plan.fetchBytes;
}

}  // namespace update
