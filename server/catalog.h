#pragma once
// The files the server offers: every regular file below the catalog
// directory, named by its path relative to the catalog with backslashes, as
// the card will hold it. An update check reads the catalog again when one of
// its folders or the manifest changed, so a maker can drop, rename or remove
// files while the server runs, and an unchanged catalog costs a login a look
// at its folders, not at every file. Digests are remembered per file (by
// size, modification time and inode) so that a changed catalog is not hashed
// again whole; a large file's block map is made in the same pass over its
// bytes and remembered beside its digest.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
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
#include "server/catalog_stamps.h"
#include "server/file_fingerprint.h"
#include "server/manifest.h"

namespace server {

// The manifest's name when it lies in the catalog root; it is never listed.
inline constexpr std::string_view kDefaultManifestName = ".meridax-manifest";

struct CatalogFile {
  net::FileEntry entry;        // as it goes on the wire
  std::filesystem::path path;  // where the server reads it
  // Encoded (net/block_map.h); null below net::kBlockMapThreshold. Not kept
  // with a session's list in the store: blockMapOf() finds it.
  std::shared_ptr<const std::string> blockMap;
};

// One reading of the catalog, sorted by name (byte order). Sessions keep the
// snapshot they were sent so that an index always means the same file.
using CatalogSnapshot = std::vector<CatalogFile>;

using WarningSink = std::function<void(const std::string&)>;

class Catalog {
 public:
  // A reading that met a change this recent is not trusted to stay right:
  // the next check reads the catalog again (see CatalogStamps::settled; a
  // file still being written keeps changing).
  static constexpr std::chrono::milliseconds kSettleTime{2000};

  // `manifest`: the manifest file; when empty, the catalog root's
  // ".meridax-manifest" is used if there is one.
  Catalog(std::filesystem::path root, std::filesystem::path manifest, WarningSink warn,
          std::chrono::milliseconds settleTime = kSettleTime);

  // Reads the catalog now. Files that cannot be offered are left out with a
  // warning: names of more than 247 bytes or not UTF-8 or holding a
  // backslash, empty files (a fetch reply must carry at least one byte),
  // files of 4 GiB or more, unreadable files. Only the first 65535 files fit
  // in a list. Thread-safe; concurrent scans run one after the other.
  // While the catalog does not change, every scan returns the same snapshot,
  // so that any number of logins share one copy of the list.
  std::shared_ptr<const CatalogSnapshot> scan();
  // The last scan's snapshot while no folder of the catalog and not the
  // manifest changed since, by their change times; else a new scan. A file
  // rewritten in place changes no folder: it is seen at the next scan().
  std::shared_ptr<const CatalogSnapshot> current();
  // How many times the catalog was read.
  uint64_t scanCount();
  // The block map of `listed`, a file of some login's list, while the
  // catalog (as current() reads it) still holds that file with the listed
  // size and digest: a map of other bytes than the list names would have the
  // client put together a file that is neither. Null when it has none.
  std::shared_ptr<const std::string> blockMapOf(const CatalogFile& listed);

 private:
  struct CachedDigest {
    uintmax_t size = 0;
    struct timespec mtime {};
    ino_t inode = 0;
    FileFingerprint fingerprint;
  };

  // The manifest file, so the walk can leave it out, and what it says.
  struct LoadedManifest {
    Manifest manifest;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // What one scan found beside the files.
  struct Reading {
    std::map<std::string, CachedDigest> digests;
    CatalogStamps stamps;
    bool whole = true;  // false when a folder could not be read to its end
  };

  std::shared_ptr<const CatalogSnapshot> scanLocked();
  // Reads the manifest, warning about what cannot be used.
  LoadedManifest loadManifest(CatalogStamps& stamps) const;
  // Walks the catalog: every regular file but the manifest, those the client
  // cannot take left out with a warning, in walk order. Nothing when the
  // catalog cannot be read at all.
  std::optional<CatalogSnapshot> offeredFiles(const LoadedManifest& manifest, Reading& reading);
  // Gives the files their manifest lines, sorts them by name and cuts the
  // list to the count the protocol can carry.
  void assemble(CatalogSnapshot& files, const Manifest& manifest) const;
  std::optional<FileFingerprint> fingerprintOf(const std::filesystem::path& file, const struct stat& info,
                                               std::map<std::string, CachedDigest>& fresh);

  std::filesystem::path m_root;
  std::filesystem::path m_manifest;
  bool m_manifestGiven;
  WarningSink m_warn;
  std::chrono::milliseconds m_settleTime;
  // Request threads scan at once; the fields below are read and written
  // only with m_mutex held.
  std::mutex m_mutex;
  std::map<std::string, CachedDigest> m_digests;  // keyed by path, only files of the last scan
  std::shared_ptr<const CatalogSnapshot> m_last;
  // What the last scan looked at, while m_last can be trusted to stay the
  // catalog's as long as those are unchanged.
  std::optional<CatalogStamps> m_stamps;
  uint64_t m_scanCount = 0;
};

}  // namespace server
