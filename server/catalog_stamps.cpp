/*
 * Keeps the identity and change time of paths from stat results the caller passes in, and later
 * stats the same paths again to compare. Stamped paths and files merely seen both raise one newest
 * change time, which the settling test holds against the start of the reading.
 */
#include "server/catalog_stamps.h"

#include <algorithm>

namespace server {
namespace {

std::chrono::nanoseconds changeTimeOf(const struct stat& info) {
  return std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec);
}

}  // namespace

void CatalogStamps::stamp(const std::filesystem::path& path, const struct stat& info) {
  m_stamps.push_back({path, true, info.st_dev, info.st_ino, changeTimeOf(info)});
  saw(info);
}

void CatalogStamps::stampMissing(const std::filesystem::path& path) { m_stamps.push_back({path}); }

void CatalogStamps::saw(const struct stat& info) { m_newest = std::max(m_newest, changeTimeOf(info)); }

bool CatalogStamps::unchanged() const {
  return std::all_of(m_stamps.begin(), m_stamps.end(), [](const Stamp& stamp) {
    struct stat info {};
    // Any failure of stat() counts as absence, so a stamped folder that can no longer be reached
    // reads as changed.
    if (::stat(stamp.path.c_str(), &info) != 0) return !stamp.exists;
    return stamp.exists && info.st_dev == stamp.device && info.st_ino == stamp.inode &&
           changeTimeOf(info) == stamp.changed;
  });
}

bool CatalogStamps::settled(std::chrono::system_clock::time_point readingBegan,
                            std::chrono::nanoseconds settleTime) const {
  // With 2 s of settle time, a reading begun at second 100 needs its newest change before second
  // 98.
  return m_newest < readingBegan.time_since_epoch() - settleTime;
}

}  // namespace server
