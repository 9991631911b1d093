#include "app/card_choice.h"

#include <system_error>
#include <vector>

#include "platform/card_directory.h"
#include "platform/gui/folder_dialog.h"
#include "platform/gui/message_box.h"
#include "platform/last_card.h"
#include "platform/removable_volumes.h"
#include "update/card_texts.h"

namespace {

// Where the person is likely to find the card: each mounted volume, and the
// folders the desktop mounts them in, so that a card mounted later is one
// click away.
std::vector<std::filesystem::path> places() {
  const std::vector<std::filesystem::path> roots = platform::removableVolumeRoots();
  std::vector<std::filesystem::path> offered = platform::mountedVolumes(roots);
  for (const auto& root : roots) {
    std::error_code error;
    if (std::filesystem::is_directory(root, error)) offered.push_back(root);
  }
  return offered;
}

// Where the chooser opens: the working directory when it looks like a card
// (the program was started there), else the card chosen last, else the first
// mounted volume.
std::filesystem::path firstFolder(const std::optional<std::filesystem::path>& remembered,
                                  const std::vector<std::filesystem::path>& offered) {
  std::error_code error;
  if (const auto here = platform::CardDirectory::root(); here && update::looksLikeCard(*here)) {
    return std::filesystem::current_path(error);
  }
  if (remembered && std::filesystem::is_directory(*remembered, error)) return *remembered;
  if (!offered.empty()) return offered.front();
  return {};
}

void refuse(update::CardRefusal refusal, const std::filesystem::path& folder) {
  platform::AfxMessageBox(platform::MessageKind::Warning, update::refusalText(refusal, folder));
}

}  // namespace

std::optional<update::Card> chooseWindowCard(const std::optional<std::filesystem::path>& named,
                                             const std::filesystem::path& programFile) {
  if (const auto candidate = update::cardCandidate(named, programFile)) {
    const update::CardEntry entry = update::enterCard(*candidate, programFile);
    if (entry.card) return entry.card;
    refuse(entry.refusal, candidate->folder);
  }

  const std::vector<std::filesystem::path> offered = places();
  std::filesystem::path start = firstFolder(platform::lastCard(), offered);
  while (const auto chosen = platform::runFolderDialog(update::chooseCardTitle(), start, offered)) {
    const update::CardEntry entry = update::enterCard({*chosen, false}, programFile);
    if (entry.card) {
      platform::rememberLastCard(entry.card->folder);
      return entry.card;
    }
    refuse(entry.refusal, *chosen);
    start = *chosen;
  }
  return std::nullopt;
}
