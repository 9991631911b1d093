#include "update/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/atomic_file.h"
#include "update/card_paths.h"
#include "update/pass_ini.h"
#include "update/temporary_names.h"
#include "update/ver_dat.h"

namespace update {
namespace {

// Folders nested deeper than this are not the program's: no list goes there.
constexpr int kDeepestFolder = 32;
// Far more than the stamps of runs cut short that any card gathers.
constexpr size_t kLongestRecord = 64 * 1024;

bool isRandomPart(std::string_view text) {
  if (text.size() != platform::kRandomLetters) return false;
  for (char c : text) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

// A name tried on the card is made in a folder named as a download's
// temporary (NameTrials), which a run cut short leaves holding at most that
// one empty file.
bool removeTrialFolder(const platform::CardDirectory& directory, const std::string& name) {
  const auto folder = directory.descend(name, false);
  if (!folder) return false;
  const auto entries = folder->list();
  if (!entries || entries->size() > 1) return false;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind != platform::EntryKind::RegularFile || !folder->remove(entry.name)) return false;
  }
  return directory.removeDirectory(name).ok();
}

void removeIn(const platform::CardDirectory& directory, const std::string& path, int depth,
              const std::vector<std::string>& stamps, KeptDownloads* kept, LeftoverSweep& sweep) {
  const auto entries = directory.list();
  if (!entries) return;
  const auto count = [&sweep](bool removed) {
    sweep.removed += removed ? 1 : 0;
    sweep.whole = sweep.whole && removed;
  };
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind == platform::EntryKind::RegularFile) {
      if (const std::optional<DownloadBinding> binding = boundDownload(entry.name, stamps)) {
        const std::string_view stamp =
            std::string_view(entry.name).substr(kDownloadTemporaryPrefix.size(), platform::kRandomLetters);
        if (!kept || !kept->keep(directory, path, entry.name, *binding, stamp))
          count(directory.remove(entry.name).ok());
        continue;
      }
    }
    const bool ours = isLeftoverTemporaryName(entry.name, stamps);
    if (entry.kind == platform::EntryKind::RegularFile && ours) {
      count(directory.remove(entry.name).ok());
    } else if (entry.kind == platform::EntryKind::Directory && ours &&
               entry.name.starts_with(kDownloadTemporaryPrefix)) {
      count(removeTrialFolder(directory, entry.name));
    } else if (entry.kind == platform::EntryKind::Directory && depth < kDeepestFolder) {
      if (const auto below = directory.descend(entry.name, false)) {
        removeIn(*below, path.empty() ? entry.name : path + "/" + entry.name, depth + 1, stamps, kept, sweep);
      }
    }
  }
}

std::vector<std::string> readRecord(const platform::CardDirectory& root) {
  std::vector<std::string> stamps;
  const auto file = root.openForReading(kRunRecordName);
  if (!file) return stamps;
  std::string text(kLongestRecord, '\0');
  size_t filled = 0;
  for (ssize_t got; filled < text.size() && (got = ::read(file->get(), &text[filled], text.size() - filled)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    filled += static_cast<size_t>(got);
  }
  text.resize(filled);
  // A line cut short by a pull is no stamp: no temporary was made with it.
  for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string_view line = std::string_view(text).substr(from, end - from);
    if (isRandomPart(line)) stamps.emplace_back(line);
  }
  return stamps;
}

// The record holding `stamps`, flushed with its name before anything more
// is written to the card.
bool writeRecord(const platform::CardDirectory& root, const std::vector<std::string>& stamps) {
  auto file = root.openForWriting(kRunRecordName);
  if (!file) return false;
  std::string text;
  for (const std::string& stamp : stamps) text += stamp + "\n";
  return platform::writeAll(file->get(), text) && ::fsync(file->get()) == 0 && file->close() && root.sync();
}

// `stamps` and those of the downloads `kept` still keeps, each once.
std::vector<std::string> withStampsInUse(std::vector<std::string> stamps, const KeptDownloads& kept) {
  for (const std::string& inUse : kept.stampsInUse()) {
    if (std::find(stamps.begin(), stamps.end(), inUse) == stamps.end()) stamps.push_back(inUse);
  }
  return stamps;
}

}  // namespace

bool isLeftoverTemporaryName(std::string_view name, const std::vector<std::string>& stamps) {
  const std::array<std::string, 4> prefixes = {
      std::string(kDownloadTemporaryPrefix), platform::temporaryPrefixFor(kPassIniName),
      platform::temporaryPrefixFor(kVerDatName), platform::temporaryPrefixFor("wifisettings.dat")};
  constexpr size_t kStamped = 2 * platform::kRandomLetters;
  for (const std::string& prefix : prefixes) {
    if (name.size() != prefix.size() + kStamped || !name.starts_with(prefix)) continue;
    const std::string_view stamp = name.substr(prefix.size(), platform::kRandomLetters);
    if (std::find(stamps.begin(), stamps.end(), stamp) != stamps.end() &&
        isRandomPart(name.substr(prefix.size() + platform::kRandomLetters))) {
      return true;
    }
  }
  return false;
}

std::optional<DownloadBinding> boundDownload(std::string_view name, const std::vector<std::string>& stamps) {
  constexpr size_t kStamped = 2 * platform::kRandomLetters;
  if (!name.starts_with(kDownloadTemporaryPrefix) || name.size() <= kDownloadTemporaryPrefix.size() + kStamped) {
    return std::nullopt;
  }
  name.remove_prefix(kDownloadTemporaryPrefix.size());
  if (std::find(stamps.begin(), stamps.end(), name.substr(0, platform::kRandomLetters)) == stamps.end() ||
      !isRandomPart(name.substr(platform::kRandomLetters, platform::kRandomLetters))) {
    return std::nullopt;
  }
  return parseDownloadBinding(name.substr(kStamped));
}

LeftoverSweep removeLeftoverTemporaries(const platform::CardDirectory& root, const std::vector<std::string>& stamps,
                                        KeptDownloads* kept) {
  LeftoverSweep sweep;
  if (!stamps.empty()) removeIn(root, {}, 0, stamps, kept, sweep);
  return sweep;
}

RunStamp::RunStamp(platform::CardDirectory root, KeptDownloads& kept) : m_root(std::move(root)), m_downloads(kept) {
  const std::vector<std::string> earlier = readRecord(m_root);
  // What a run cut short left goes before this run adds its own.
  if (!removeLeftoverTemporaries(m_root, earlier, &m_downloads).whole) m_kept = earlier;
  std::string stamp;
  if (!platform::appendRandomLetters(stamp)) return;
  std::vector<std::string> record = withStampsInUse(m_kept, m_downloads);
  record.push_back(stamp);
  if (!writeRecord(m_root, record)) return;
  m_stamp = stamp;
  platform::setTemporaryStamp(m_stamp);
}

RunStamp::~RunStamp() {
  if (m_stamp.empty()) return;
  platform::setTemporaryStamp({});
  // Left in the record, a stamp of which nothing stays would only make the
  // next run look for leftovers that are not there.
  std::vector<std::string> record = withStampsInUse(m_kept, m_downloads);
  if (m_downloads.leftAnyBehind()) record.push_back(m_stamp);
  if (record.empty()) {
    // A record left behind names only this run's stamp: the next run finds
    // nothing of it and drops it.
    (void)m_root.remove(kRunRecordName);
  } else {
    // Unwritten, the record still names this run's stamp, whose leftovers
    // the next run looks for in vain.
    (void)writeRecord(m_root, record);
  }
}

}  // namespace update
