#pragma once
// The files the server offers: every regular file below the catalog
// directory, named by its path relative to the catalog with backslashes, as
// the card will hold it. The catalog is read again for every update check, so
// a maker can drop files in while the server runs; digests are remembered per
// file (by size, modification time and inode) so that an unchanged catalog is
// not hashed again on every check.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/update_protocol.h"
#include "server/manifest.h"

namespace server {

// The manifest's name when it lies in the catalog root; it is never listed.
inline constexpr std::string_view kDefaultManifestName = ".meridax-manifest";

struct CatalogFile {
  net::FileEntry entry;        // as it goes on the wire
  std::filesystem::path path;  // where the server reads it
};

// One reading of the catalog, sorted by name (byte order). Sessions keep the
// snapshot they were sent so that an index always means the same file.
using CatalogSnapshot = std::vector<CatalogFile>;

using WarningSink = std::function<void(const std::string&)>;

class Catalog {
 public:
  // `manifest`: the manifest file; when empty, the catalog root's
  // ".meridax-manifest" is used if there is one.
  Catalog(std::filesystem::path root, std::filesystem::path manifest, WarningSink warn);

  // Reads the catalog now. Files that cannot be offered are left out with a
  // warning: names of more than 247 bytes or not UTF-8 or holding a
  // backslash, empty files (a fetch reply must carry at least one byte),
  // files of 4 GiB or more, unreadable files. Only the first 65535 files fit
  // in a list. Thread-safe; concurrent scans run one after the other.
  // While the catalog does not change, every scan returns the same snapshot,
  // so that any number of logins share one copy of the list.
  std::shared_ptr<const CatalogSnapshot> scan();

 private:
  struct CachedDigest {
    uintmax_t size = 0;
    struct timespec mtime {};
    ino_t inode = 0;
    net::Digest digest{};
  };

  // The manifest file, so the walk can leave it out, and what it says.
  struct LoadedManifest {
    Manifest manifest;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // Reads the manifest, warning about what cannot be used.
  LoadedManifest loadManifest() const;
  // Walks the catalog: every regular file but the manifest, those the client
  // cannot take left out with a warning, in walk order. Nothing when the
  // catalog cannot be read at all. Digests go to `fresh`.
  std::optional<CatalogSnapshot> offeredFiles(const LoadedManifest& manifest,
                                              std::map<std::string, CachedDigest>& fresh);
  // Gives the files their manifest lines, sorts them by name and cuts the
  // list to the count the protocol can carry.
  void assemble(CatalogSnapshot& files, const Manifest& manifest) const;
  std::optional<net::Digest> digestOf(const std::filesystem::path& file, uintmax_t size,
                                      std::map<std::string, CachedDigest>& fresh);

  std::filesystem::path m_root;
  std::filesystem::path m_manifest;
  bool m_manifestGiven;
  WarningSink m_warn;
  // Request threads scan at once; the two fields below are read and written
  // only with m_mutex held.
  std::mutex m_mutex;
  std::map<std::string, CachedDigest> m_digests;  // keyed by path, only files of the last scan
  std::shared_ptr<const CatalogSnapshot> m_last;
};

}  // namespace server
