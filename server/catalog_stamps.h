#pragma once
// What one reading of the catalog looked at, kept to tell whether the next
// reading would find the same: the folders (adding, renaming or removing a
// file changes its folder's change time) and the manifest, each by identity
// and change time as stat() told before it was read.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace server {

class CatalogStamps {
 public:
  // `path`, following a link, as `info` tells of it.
  void stamp(const std::filesystem::path& path, const struct stat& info);
  // A path that does not exist: its appearing is a change.
  void stampMissing(const std::filesystem::path& path);
  // A file the reading looked at; only its change time counts.
  void saw(const struct stat& info);

  // Whether every stamped path is as it was stamped.
  bool unchanged() const;
  // A change within the same tick of the file system's clock as an earlier
  // one leaves the change time as it was: a reading that met a change less
  // than `settleTime` before it began may miss one that follows.
  bool settled(std::chrono::system_clock::time_point readingBegan, std::chrono::nanoseconds settleTime) const;

 private:
  struct Stamp {
    std::filesystem::path path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::nanoseconds changed{};
  };
  std::vector<Stamp> m_stamps;
  std::chrono::nanoseconds m_newest = std::chrono::nanoseconds::min();
};

}  // namespace server
