#include "app/card_choice.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/card_directory.h"
#include "platform/gui/folder_dialog.h"
#include "platform/gui/message_box.h"
#include "platform/last_card.h"
#include "platform/removable_volumes.h"
#include "platform/utf.h"
#include "text/string_table.h"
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

void refuse(update::CardRefusal refusal, const std::filesystem::path& folder, bool batch) {
  const std::u16string text = update::refusalText(refusal, folder);
  if (batch) {
    std::fprintf(stderr, "%s\n", platform::utf16ToUtf8(text).c_str());
    return;
  }
  platform::AfxMessageBox(platform::MessageKind::Warning, text);
}

// A blank card holds none of a card's files, so nothing tells it from any
// other empty folder: the person says which it is, No unless they are sure.
std::optional<update::Card> takeAsBlankCard(const std::filesystem::path& folder,
                                            const std::filesystem::path& programFile) {
  const std::u16string question =
      strings::format(strings::lookup(strings::kUseFolderAsCardQuestion), {platform::utf8ToUtf16(folder.native())});
  if (platform::AskDefaultNo(question, strings::lookup(strings::kUseFolderAsCard)) != platform::IDYES) {
    return std::nullopt;
  }
  return update::enterCard({folder, true}, programFile).card;
}

// Unattended, the folder the run was started in is the only one it may take.
std::optional<update::Card> batchCard(const std::filesystem::path& programFile) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  const update::CardEntry entry = update::enterCard({here, false}, programFile);
  if (!entry.card) refuse(entry.refusal, here, true);
  return entry.card;
}

}  // namespace

std::optional<update::Card> chooseWindowCard(const std::optional<std::filesystem::path>& named,
                                             const std::filesystem::path& programFile, bool batch) {
  if (const auto candidate = update::cardCandidate(named, programFile)) {
    const update::CardEntry entry = update::enterCard(*candidate, programFile);
    if (entry.card) return entry.card;
    refuse(entry.refusal, candidate->folder, batch);
    if (batch) return std::nullopt;
  }
  if (batch) return batchCard(programFile);

  const std::vector<std::filesystem::path> offered = places();
  std::filesystem::path start = firstFolder(platform::lastCard(), offered);
  while (const auto chosen = platform::runFolderDialog(update::chooseCardTitle(), start, offered)) {
    update::CardEntry entry = update::enterCard({*chosen, false}, programFile);
    if (entry.refusal == update::CardRefusal::NotACard) {
      entry.card = takeAsBlankCard(*chosen, programFile);
    } else if (!entry.card) {
      refuse(entry.refusal, *chosen, false);
    }
    if (entry.card) {
      platform::rememberLastCard(entry.card->folder);
      return entry.card;
    }
    start = *chosen;
  }
  return std::nullopt;
}
