#include "server/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "platform/utf.h"
#include "server/manifest.h"
#include "update/file_digest.h"

namespace server {
namespace {

constexpr size_t kMaxNameBytes = net::kNameSize - 1;  // the field keeps a NUL
constexpr size_t kMaxEntries = std::numeric_limits<uint16_t>::max();

bool sameFiles(const CatalogSnapshot& a, const CatalogSnapshot& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CatalogFile& x, const CatalogFile& y) {
    return x.path == y.path && x.entry.name == y.entry.name && x.entry.size == y.entry.size &&
           x.entry.tag == y.entry.tag && x.entry.checkMode == y.entry.checkMode && x.entry.digest == y.entry.digest;
  });
}

}  // namespace

Catalog::Catalog(std::filesystem::path root, std::filesystem::path manifest, WarningSink warn)
    : m_root(std::move(root)), m_manifestGiven(!manifest.empty()), m_warn(std::move(warn)) {
  m_manifest = m_manifestGiven ? std::move(manifest) : m_root / kDefaultManifestName;
}

std::optional<net::Digest> Catalog::digestOf(const std::filesystem::path& file, uintmax_t size,
                                             std::map<std::string, CachedDigest>& fresh) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  const auto same = [&](const CachedDigest& c) {
    return c.size == size && c.inode == info.st_ino && c.mtime.tv_sec == info.st_mtim.tv_sec &&
           c.mtime.tv_nsec == info.st_mtim.tv_nsec;
  };
  if (const auto it = m_digests.find(file.native()); it != m_digests.end() && same(it->second)) {
    fresh.emplace(file.native(), it->second);
    return it->second.digest;
  }
  const auto digest = update::md5OfFile(file);
  if (digest) fresh.emplace(file.native(), CachedDigest{size, info.st_mtim, info.st_ino, *digest});
  return digest;
}

std::shared_ptr<const CatalogSnapshot> Catalog::scan() {
  namespace fs = std::filesystem;
  std::lock_guard lock(m_mutex);
  auto snapshot = std::make_shared<CatalogSnapshot>();

  std::vector<std::string> problems;
  Manifest manifest;
  struct stat manifestInfo {};
  const bool manifestExists = ::stat(m_manifest.c_str(), &manifestInfo) == 0;
  if (manifestExists) {
    if (auto loaded = Manifest::load(m_manifest, problems)) {
      manifest = std::move(*loaded);
    } else {
      m_warn("cannot read manifest " + m_manifest.string());
    }
  } else if (m_manifestGiven) {
    m_warn("manifest " + m_manifest.string() + " not found; every file gets check mode 0");
  }
  for (const auto& problem : problems) m_warn("manifest " + m_manifest.string() + " " + problem);

  std::error_code ec;
  fs::recursive_directory_iterator it(m_root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    m_warn("cannot read catalog " + m_root.string() + ": " + ec.message());
    return snapshot;
  }

  std::map<std::string, CachedDigest> fresh;
  std::set<std::string> used;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    struct stat info {};
    // stat, not lstat: a link to a file is offered as that file. Links to
    // directories are not entered (the iterator's default), so a loop of
    // links cannot make the walk endless.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (manifestExists && info.st_dev == manifestInfo.st_dev && info.st_ino == manifestInfo.st_ino) {
      continue;
    }

    std::string name;
    bool hasBackslash = false;
    for (const auto& part : path.lexically_relative(m_root)) {
      if (!name.empty()) name += '\\';
      name += part.native();
      hasBackslash = hasBackslash || part.native().find('\\') != std::string::npos;
    }
    const auto skip = [&](const std::string& why) { m_warn("skipping " + path.string() + ": " + why); };
    if (hasBackslash) {
      skip("a backslash in a file name would read as a directory on the card");
      continue;
    }
    // The client decodes names from UTF-8: it would write a replacement
    // character where the card expects the real name.
    if (!platform::isWellFormedUtf8(name)) {
      skip("name is not UTF-8");
      continue;
    }
    if (name.size() > kMaxNameBytes) {
      skip("name is longer than 247 bytes");
      continue;
    }
    const auto size = static_cast<uintmax_t>(info.st_size);
    if (size == 0) {
      skip("empty files cannot be delivered");
      continue;
    }
    if (size > std::numeric_limits<uint32_t>::max()) {
      skip("files of 4 GiB or more cannot be listed");
      continue;
    }
    const auto digest = digestOf(path, size, fresh);
    if (!digest) {
      skip("cannot be read");
      continue;
    }

    CatalogFile file;
    file.entry.setName(name);
    file.entry.size = static_cast<uint32_t>(size);
    file.entry.digest = *digest;
    if (const auto m = manifest.entries.find(name); m != manifest.entries.end()) {
      file.entry.checkMode = m->second.checkMode;
      file.entry.tag = m->second.tag;
      used.insert(name);
    }
    file.path = path;
    snapshot->push_back(std::move(file));
  }
  if (ec) m_warn("catalog " + m_root.string() + " read only in part: " + ec.message());

  for (const auto& [name, entry] : manifest.entries) {
    if (!used.contains(name)) m_warn("manifest names " + name + ", which the catalog does not offer");
  }

  std::sort(snapshot->begin(), snapshot->end(),
            [](const CatalogFile& a, const CatalogFile& b) { return a.entry.nameBytes() < b.entry.nameBytes(); });
  if (snapshot->size() > kMaxEntries) {
    m_warn("catalog holds " + std::to_string(snapshot->size()) + " files; only the first " +
           std::to_string(kMaxEntries) + " are listed");
    snapshot->resize(kMaxEntries);
  }
  m_digests = std::move(fresh);
  if (!m_last || !sameFiles(*m_last, *snapshot)) m_last = std::move(snapshot);
  return m_last;
}

}  // namespace server
