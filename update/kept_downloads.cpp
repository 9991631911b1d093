#include "update/kept_downloads.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "platform/ascii.h"
#include "platform/card_directory.h"
#include "update/card_paths.h"

namespace update {
namespace {

// A folder as a FAT-family card judges it: ASCII letters of either case
// are one, so a list that spells a folder otherwise still finds its files.
std::string foldedPath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) c = platform::asciiLower(c);
  return folded;
}

std::string folderOf(std::string_view cardName) {
  const std::optional<std::string> path = cardRelativePath(cardName);
  if (!path) return {};
  const size_t slash = path->rfind('/');
  return slash == std::string::npos ? std::string() : path->substr(0, slash);
}

}  // namespace

KeptDownloads::KeptDownloads(const std::vector<net::FileEntry>& entries, std::chrono::seconds maxAge)
    : m_maxAge(maxAge) {
  for (const net::FileEntry& entry : entries) {
    if (cardRelativePath(entry.nameBytes()))
      m_listed.insert(keyOf(folderOf(entry.nameBytes()), entry.digest, entry.size));
  }
}

std::string KeptDownloads::keyOf(std::string_view path, const net::Digest& digest, uint64_t size) {
  std::string key = foldedPath(path);
  key += '\0';
  key.append(digest.begin(), digest.end());
  key += std::to_string(size);
  return key;
}

bool KeptDownloads::keep(const platform::CardDirectory& folder, std::string_view path, std::string_view name,
                         const DownloadBinding& binding, std::string_view stamp) {
  const std::string key = keyOf(path, binding.digest, binding.size);
  if (!m_listed.contains(key)) return false;
  uint64_t length = 0;
  const auto file = folder.openForReading(name, length);
  struct stat status {};
  if (!file || ::fstat(file->get(), &status) != 0) return false;
  const auto age = std::chrono::seconds(std::time(nullptr) - status.st_mtime);
  if (age > m_maxAge) return false;
  // A download without kept bytes was cut by the card, not stopped: only
  // whole is it of use, and then its MD5 decides. One that holds less than
  // its name says is not what its name says.
  const bool agrees = binding.kept ? length >= *binding.kept : length == binding.size;
  if (!agrees || length > binding.size) return false;
  m_found.emplace(key, Found{KeptDownload{std::string(name), binding, length}, std::string(stamp)});
  return true;
}

std::optional<KeptDownload> KeptDownloads::take(const platform::CardDirectory& folder, std::string_view path,
                                                const net::Digest& digest, uint64_t size) {
  const auto [first, last] = m_found.equal_range(keyOf(path, digest, size));
  if (first == last) return std::nullopt;
  const auto best = std::max_element(first, last, [](const auto& a, const auto& b) {
    return a.second.download.usable() < b.second.download.usable();
  });
  KeptDownload taken = best->second.download;
  for (auto it = first; it != last; ++it) {
    // One that cannot be removed carries a recorded stamp; a later run's
    // walk finds it no longer listed alike once this entry is current.
    if (it != best) (void)folder.remove(it->second.download.name);
  }
  m_found.erase(first, last);
  return taken;
}

void KeptDownloads::offerWhole(std::string_view path, std::string name, const net::Digest& digest, uint64_t size) {
  const DownloadBinding binding{digest, size, size};
  m_found.emplace(keyOf(path, digest, size), Found{KeptDownload{std::move(name), binding, size}, {}});
  // Should the run end before it is taken up, it is the next run's.
  m_leftBehind = true;
}

void KeptDownloads::drop(const platform::CardDirectory& root, std::string_view cardName, const net::Digest& digest,
                         uint64_t size) {
  const std::string path = folderOf(cardName);
  const auto [first, last] = m_found.equal_range(keyOf(path, digest, size));
  if (first == last) return;
  if (const auto folder = root.descend(path, false)) {
    for (auto it = first; it != last; ++it) (void)folder->remove(it->second.download.name);
  }
  m_found.erase(first, last);
}

std::vector<std::string> KeptDownloads::stampsInUse() const {
  std::vector<std::string> stamps;
  for (const auto& [key, found] : m_found) {
    // This run's own (empty here) are recorded under its stamp.
    if (found.stamp.empty()) continue;
    if (std::find(stamps.begin(), stamps.end(), found.stamp) == stamps.end()) stamps.push_back(found.stamp);
  }
  return stamps;
}

}  // namespace update
