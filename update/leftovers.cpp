#include "update/leftovers.h"

#include <array>

#include "platform/atomic_file.h"
#include "update/card_paths.h"
#include "update/fetch_sink.h"
#include "update/pass_ini.h"
#include "update/ver_dat.h"

namespace update {
namespace {

constexpr size_t kRandomLength = 6;
// Folders nested deeper than this are not the program's: no list goes there.
constexpr int kDeepestFolder = 32;

bool isRandomPart(std::string_view text) {
  if (text.size() != kRandomLength) return false;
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
  return directory.removeDirectory(name);
}

int removeIn(const platform::CardDirectory& directory, int depth) {
  const auto entries = directory.list();
  if (!entries) return 0;
  int removed = 0;
  for (const platform::DirectoryEntry& entry : *entries) {
    const bool download = entry.name.starts_with(kDownloadTemporaryPrefix) && isLeftoverTemporaryName(entry.name);
    if (entry.kind == platform::EntryKind::RegularFile && isLeftoverTemporaryName(entry.name)) {
      removed += directory.remove(entry.name) ? 1 : 0;
    } else if (entry.kind == platform::EntryKind::Directory && download) {
      removed += removeTrialFolder(directory, entry.name) ? 1 : 0;
    } else if (entry.kind == platform::EntryKind::Directory && depth < kDeepestFolder) {
      if (const auto below = directory.descend(entry.name, false)) removed += removeIn(*below, depth + 1);
    }
  }
  return removed;
}

}  // namespace

bool isLeftoverTemporaryName(std::string_view name) {
  const std::array<std::string, 4> prefixes = {
      std::string(kDownloadTemporaryPrefix), platform::temporaryPrefixFor(kPassIniName),
      platform::temporaryPrefixFor(kVerDatName), platform::temporaryPrefixFor("wifisettings.dat")};
  for (const std::string& prefix : prefixes) {
    if (name.size() == prefix.size() + kRandomLength && name.starts_with(prefix) &&
        isRandomPart(name.substr(prefix.size()))) {
      return true;
    }
  }
  return false;
}

int removeLeftoverTemporaries(const platform::CardDirectory& root) { return removeIn(root, 0); }

}  // namespace update
