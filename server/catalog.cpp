#include "server/catalog.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "server/manifest.h"

namespace server {
namespace {

constexpr size_t kMaxNameBytes = net::kNameSize - 1;  // the field keeps a NUL
constexpr size_t kMaxEntries = std::numeric_limits<uint16_t>::max();

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF):
// the client decodes names from UTF-8 and would write a replacement
// character where the card expects the real name.
bool isUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= s.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = cp << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<net::Digest> md5OfFile(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileClose> in(std::fopen(file.c_str(), "rb"));
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), in.get());
    if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), got) != 1) return std::nullopt;
    if (got < block.size()) break;
  }
  if (std::ferror(in.get())) return std::nullopt;
  net::Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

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
  const auto digest = md5OfFile(file);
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
    const auto skip = [&](const std::string& why) {
      m_warn("skipping " + path.string() + ": " + why);
    };
    if (hasBackslash) {
      skip("a backslash in a file name would read as a directory on the card");
      continue;
    }
    if (!isUtf8(name)) {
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

  std::sort(snapshot->begin(), snapshot->end(), [](const CatalogFile& a, const CatalogFile& b) {
    return a.entry.nameBytes() < b.entry.nameBytes();
  });
  if (snapshot->size() > kMaxEntries) {
    m_warn("catalog holds " + std::to_string(snapshot->size()) + " files; only the first " +
           std::to_string(kMaxEntries) + " are listed");
    snapshot->resize(kMaxEntries);
  }
  m_digests = std::move(fresh);
  return snapshot;
}

}  // namespace server
