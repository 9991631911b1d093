/*
 * Walks the catalog folder, leaves out files the client could not take, and builds a snapshot
 * sorted by name, with digests from hashing and check modes and tags from the manifest. current()
 * returns the last snapshot while its stamps are unchanged; otherwise scanLocked() loads the
 * manifest, walks, assembles and replaces the kept state. Digests are carried from scan to scan,
 * so an unchanged file is not hashed again. One mutex guards the stamps, digests, snapshot and
 * scan count.
 */
#include "server/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "platform/utf.h"

namespace server {
namespace {

constexpr size_t kMaxNameBytes = net::kNameSize - 1;  // the field keeps a NUL
// 65535, the most a 16-bit count can hold; assemble() cuts a longer list to it.
constexpr size_t kMaxEntries = std::numeric_limits<uint16_t>::max();

// A regular file of the catalog, before it is judged.
struct Candidate {
  std::string name;  // as listed: components joined by backslashes
  // Noted for each component before joining, because in the joined name such a backslash looks
  // like a separator.
  bool backslashInName = false;
  // Wider than the entry's 32-bit size, so that a file too large is refused instead of being cut
  // to a smaller number.
  uintmax_t size = 0;
};

// Why a file the client could not take is left out, in the order they are
// checked; a file is warned about for the first one only.
struct Refusal {
  // The captureless lambdas below convert to a plain function pointer, which lets the table be
  // constexpr.
  bool (*refuses)(const Candidate&);
  const char* why;
};
// None of these checks reads the file's content, so a refused file costs no hashing.
constexpr Refusal kRefusals[] = {
    {[](const Candidate& c) { return c.backslashInName; },
     "a backslash in a file name would read as a directory on the card"},
    // The client decodes names from UTF-8: it would write a replacement
    // character where the card expects the real name.
    {[](const Candidate& c) { return !platform::isWellFormedUtf8(c.name); }, "name is not UTF-8"},
    {[](const Candidate& c) { return c.name.size() > kMaxNameBytes; }, "name is longer than 247 bytes"},
    {[](const Candidate& c) { return c.size == 0; }, "empty files cannot be delivered"},
    {[](const Candidate& c) { return c.size > std::numeric_limits<uint32_t>::max(); },
     "files of 4 GiB or more cannot be listed"},
};
// The last refusal, found only by hashing the file.
constexpr const char* kUnreadable = "cannot be read";

// With the root "/srv/c", the path "/srv/c/a/b.txt" is listed as "a\b.txt". The relation is worked
// out on the text alone, so links in the path are not resolved.
Candidate candidateAt(const std::filesystem::path& root, const std::filesystem::path& path, const struct stat& info) {
  Candidate candidate{{}, false, static_cast<uintmax_t>(info.st_size)};
  for (const auto& part : path.lexically_relative(root)) {
    if (!candidate.name.empty()) candidate.name += '\\';
    candidate.name += part.native();
    candidate.backslashInName = candidate.backslashInName || part.native().find('\\') != std::string::npos;
  }
  return candidate;
}

// Null means that the file may be offered, as far as can be told without reading it.
const char* refusalOf(const Candidate& candidate) {
  for (const Refusal& refusal : kRefusals) {
    if (refusal.refuses(candidate)) return refusal.why;
  }
  return nullptr;
}

// Compares position by position, so both lists must already be sorted by assemble(). Lists of
// different length are unequal.
bool sameFiles(const CatalogSnapshot& a, const CatalogSnapshot& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CatalogFile& x, const CatalogFile& y) {
    return x.path == y.path && x.entry.name == y.entry.name && x.entry.size == y.entry.size &&
           x.entry.tag == y.entry.tag && x.entry.checkMode == y.entry.checkMode && x.entry.digest == y.entry.digest;
  });
}

}  // namespace

Catalog::Catalog(std::filesystem::path root, std::filesystem::path manifest, WarningSink warn,
                 std::chrono::milliseconds settleTime)
    : m_root(std::move(root)), m_manifestGiven(!manifest.empty()), m_warn(std::move(warn)), m_settleTime(settleTime) {
  // The flag was set from `manifest` before this move empties it. It also decides whether a
  // missing manifest is worth a warning.
  m_manifest = m_manifestGiven ? std::move(manifest) : m_root / kDefaultManifestName;
}

// A cached digest is reused only when size, inode and modification time, to the nanosecond, all
// match. What is used goes into `fresh`, which replaces the cache after the walk, so files that
// are gone drop out. A file that could not be hashed is not cached and is tried again by the next
// scan.
std::optional<FileFingerprint> Catalog::fingerprintOf(const std::filesystem::path& file, const struct stat& info,
                                                      std::map<std::string, CachedDigest>& fresh) {
  const auto size = static_cast<uintmax_t>(info.st_size);
  const auto same = [&](const CachedDigest& c) {
    return c.size == size && c.inode == info.st_ino && c.mtime.tv_sec == info.st_mtim.tv_sec &&
           c.mtime.tv_nsec == info.st_mtim.tv_nsec;
  };
  if (const auto it = m_digests.find(file.native()); it != m_digests.end() && same(it->second)) {
    fresh.emplace(file.native(), it->second);
    return it->second.fingerprint;
  }
  const auto fingerprint = fingerprintFile(file);
  if (fingerprint) fresh.emplace(file.native(), CachedDigest{size, info.st_mtim, info.st_ino, *fingerprint});
  return fingerprint;
}

// A missing or unreadable manifest does not stop the scan; the files then keep their default check
// mode and tag. Device and inode are returned so that the walk can recognise the manifest itself.
Catalog::LoadedManifest Catalog::loadManifest(CatalogStamps& stamps) const {
  LoadedManifest loaded;
  std::vector<std::string> problems;
  struct stat info {};
  loaded.exists = ::stat(m_manifest.c_str(), &info) == 0;
  loaded.device = info.st_dev;
  loaded.inode = info.st_ino;
  if (loaded.exists) {
    stamps.stamp(m_manifest, info);
    if (auto manifest = Manifest::load(m_manifest, problems)) {
      loaded.manifest = std::move(*manifest);
    } else {
      m_warn("cannot read manifest " + m_manifest.string());
    }
  } else {
    stamps.stampMissing(m_manifest);
    if (m_manifestGiven) m_warn("manifest " + m_manifest.string() + " not found; every file gets check mode 0");
  }
  for (const auto& problem : problems) m_warn("manifest " + m_manifest.string() + " " + problem);
  return loaded;
}

// Returns nothing only when the root cannot be opened. An error later in the walk keeps the files
// found so far and clears `whole`, which stops scanLocked() from storing the stamps, so the next
// current() scans again.
std::optional<CatalogSnapshot> Catalog::offeredFiles(const LoadedManifest& manifest, Reading& reading) {
  namespace fs = std::filesystem;
  // Each folder is stamped before the walk reads it, so a change while it
  // reads shows at the next check.
  struct stat rootInfo {};
  if (::stat(m_root.c_str(), &rootInfo) == 0) reading.stamps.stamp(m_root, rootInfo);
  std::error_code ec;
  fs::recursive_directory_iterator it(m_root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    m_warn("cannot read catalog " + m_root.string() + ": " + ec.message());
    return std::nullopt;
  }

  CatalogSnapshot files;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    struct stat info {};
    // stat, not lstat: a link to a file is offered as that file. Links to
    // directories are not entered (the iterator's default), so a loop of
    // links cannot make the walk endless.
    if (::stat(path.c_str(), &info) != 0) continue;
    std::error_code linkError;
    // stat followed the link, so the mode alone would also stamp linked folders, which the walk
    // does not enter.
    if (S_ISDIR(info.st_mode) && !it->is_symlink(linkError)) reading.stamps.stamp(path, info);
    if (!S_ISREG(info.st_mode)) continue;
    reading.stamps.saw(info);
    // Matched by device and inode, so the manifest is left out under whatever name or link the
    // walk meets it.
    if (manifest.exists && info.st_dev == manifest.device && info.st_ino == manifest.inode) continue;

    const Candidate candidate = candidateAt(m_root, path, info);
    const auto skip = [&](const std::string& why) { m_warn("skipping " + path.string() + ": " + why); };
    if (const char* why = refusalOf(candidate)) {
      skip(why);
      continue;
    }
    const auto fingerprint = fingerprintOf(path, info, reading.digests);
    if (!fingerprint) {
      skip(kUnreadable);
      continue;
    }
    CatalogFile file;
    // Name and size fit their fields here, since refusalOf() turned away longer names and larger
    // sizes.
    file.entry.setName(candidate.name);
    file.entry.size = static_cast<uint32_t>(candidate.size);
    file.entry.digest = fingerprint->digest;
    file.path = path;
    file.blockMap = fingerprint->blockMap;
    files.push_back(std::move(file));
  }
  // A failed increment() turns the iterator into the end iterator, so the loop can finish without
  // reaching its break; the error is looked at here for both ways out.
  if (ec) {
    m_warn("catalog " + m_root.string() + " read only in part: " + ec.message());
    reading.whole = false;
  }
  return files;
}

void Catalog::assemble(CatalogSnapshot& files, const Manifest& manifest) const {
  std::set<std::string> used;
  for (auto& file : files) {
    const std::string name(file.entry.nameBytes());
    if (const auto m = manifest.entries.find(name); m != manifest.entries.end()) {
      file.entry.checkMode = m->second.checkMode;
      file.entry.tag = m->second.tag;
      used.insert(name);
    }
  }
  for (const auto& [name, entry] : manifest.entries) {
    if (!used.contains(name)) m_warn("manifest names " + name + ", which the catalog does not offer");
  }

  // blockMapOf() finds entries by binary search, so this order and its comparison must stay the
  // same.
  std::sort(files.begin(), files.end(),
            [](const CatalogFile& a, const CatalogFile& b) { return a.entry.nameBytes() < b.entry.nameBytes(); });
  // Cut only after sorting, so the names decide what stays: of 70000 files the last 4465 by name
  // are dropped.
  if (files.size() > kMaxEntries) {
    m_warn("catalog holds " + std::to_string(files.size()) + " files; only the first " + std::to_string(kMaxEntries) +
           " are listed");
    files.resize(kMaxEntries);
  }
}

std::shared_ptr<const CatalogSnapshot> Catalog::scan() {
  std::lock_guard lock(m_mutex);
  return scanLocked();
}

std::shared_ptr<const CatalogSnapshot> Catalog::current() {
  std::lock_guard lock(m_mutex);
  // No stamps are held after a partial or unsettled scan, which forces a new one.
  if (m_stamps && m_stamps->unchanged()) return m_last;
  return scanLocked();
}

uint64_t Catalog::scanCount() {
  std::lock_guard lock(m_mutex);
  return m_scanCount;
}

// Null when the catalog no longer offers exactly the listed file, so a caller holding an older
// snapshot never gets the map of newer content.
std::shared_ptr<const std::string> Catalog::blockMapOf(const CatalogFile& listed) {
  const auto files = current();
  const std::string_view name = listed.entry.nameBytes();
  const auto it = std::lower_bound(files->begin(), files->end(), name, [](const CatalogFile& file, std::string_view n) {
    return file.entry.nameBytes() < n;
  });
  if (it == files->end() || it->entry.nameBytes() != name || it->path != listed.path ||
      it->entry.size != listed.entry.size || it->entry.digest != listed.entry.digest) {
    return nullptr;
  }
  return it->blockMap;
}

// The caller holds m_mutex.
std::shared_ptr<const CatalogSnapshot> Catalog::scanLocked() {
  ++m_scanCount;
  // Dropped first, so that an early return leaves no old stamps for current() to rely on.
  m_stamps.reset();
  const auto began = std::chrono::system_clock::now();
  Reading reading;
  const LoadedManifest manifest = loadManifest(reading.stamps);
  auto files = offeredFiles(manifest, reading);
  // A catalog that cannot be read offers nothing now, but the digests and
  // the snapshot of the last good reading stay for the next scan.
  if (!files) return std::make_shared<const CatalogSnapshot>();
  assemble(*files, manifest.manifest);
  // After a partial walk the files not reached lose their cached digest and are hashed again
  // later.
  m_digests = std::move(reading.digests);
  // An equal result keeps the old pointer, so code that compares snapshots by pointer, as
  // AccelMirror::keep() does, sees no change.
  if (!m_last || !sameFiles(*m_last, *files)) m_last = std::make_shared<const CatalogSnapshot>(std::move(*files));
  if (reading.whole && reading.stamps.settled(began, m_settleTime)) m_stamps = std::move(reading.stamps);
  return m_last;
}

}  // namespace server
