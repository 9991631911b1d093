#include "update/card_flushes.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace update {

bool CardFlushes::flushEnded(size_t endedFiles) const { return endedFiles >= 2 && m_root && m_root->syncFileSystem(); }

void CardFlushes::placed(std::unique_ptr<FetchSink> sink, int index) { m_placed.push_back({std::move(sink), index}); }

std::optional<CardFlushes::Unsettled> CardFlushes::settle() {
  std::vector<std::string_view> settled;
  for (const Placed& file : m_placed) {
    if (!file.sink->replacesOldCopy()) continue;
    const std::string& folder = file.sink->directoryPath();
    if (std::find(settled.begin(), settled.end(), folder) != settled.end()) continue;
    if (const platform::Result<void> synced = file.sink->syncDirectory(); !synced) {
      return Unsettled{file.index, platform::Cause::fileError(folder.empty() ? "." : folder, synced.error())};
    }
    settled.push_back(folder);
  }
  m_placed.clear();
  return std::nullopt;
}

void CardFlushes::settleQuietly() {
  // Stopping short already: a name that does not reach the card now goes
  // with the next flush, and the failure told is the one that stopped.
  for (const Placed& file : m_placed) (void)file.sink->syncDirectory();
  m_placed.clear();
}

}  // namespace update
