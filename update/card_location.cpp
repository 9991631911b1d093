/*
 * A candidate folder, from cardCandidate() or from the front end, is opened, tested for a card's
 * usual files and made the working directory, after which relative names mean files on the card.
 * The Card that enterCard() fills in then tells cardProgramPath() whether the running program is
 * the card's own client.
 */
#include "update/card_location.h"

#include <system_error>

#include "platform/utf.h"
#include "update/client_names.h"
#include "update/job_record.h"
#include "update/pass_ini.h"
#include "update/ver_dat.h"

namespace update {
namespace {

// The folder the device keeps its WiFi settings in; the device makes it, so
// a card that was ever in one has it.
constexpr const char* kDeviceWiFiFolder = "wifi";

}  // namespace

bool looksLikeCard(const platform::CardDirectory& folder) {
  for (const char* file : {kPassIniName, kVerDatName, kClientName}) {
    if (folder.kindOf(file) == platform::EntryKind::RegularFile) return true;
  }
  return folder.kindOf(kDeviceWiFiFolder) == platform::EntryKind::Directory;
}

bool isCardClientName(std::string_view fileName) { return fileName == kClientName || fileName == kNewClientName; }

std::optional<CardCandidate> cardCandidate(const std::optional<std::filesystem::path>& named,
                                           const std::filesystem::path& programFile) {
  if (named) return CardCandidate{*named, true};
  if (!programFile.empty() && isCardClientName(programFile.filename().native())) {
    // A bare file name has an empty parent path, which enterCard() refuses as NotAFolder.
    return CardCandidate{programFile.parent_path(), false};
  }
  return std::nullopt;
}

CardEntry enterCard(const CardCandidate& candidate, const std::filesystem::path& programFile) {
  // The person's path, links and all: only what lies on the card is walked
  // without following links.
  const auto folder =
      candidate.folder.empty() ? std::nullopt : platform::CardDirectory::open(candidate.folder).orNothing();
  if (!folder) return {std::nullopt, CardRefusal::NotAFolder};
  // Tested before entering, so a folder refused here leaves the working directory as it was.
  if (!candidate.named && !looksLikeCard(*folder)) return {std::nullopt, CardRefusal::NotACard};
  if (!folder->enter()) return {std::nullopt, CardRefusal::NotAFolder};

  std::error_code error;
  Card card;
  card.folder = std::filesystem::current_path(error);
  if (error) card.folder = std::filesystem::absolute(candidate.folder, error);
  // The name alone is not enough: with --card naming /media/card and the program at
  // /opt/meridax.exe, the folders differ and ownClient is false. The comparison with "." needs the
  // card entered already; an error in it gives false too.
  card.ownClient = !programFile.empty() && isCardClientName(programFile.filename().native()) &&
                   std::filesystem::equivalent(programFile.parent_path(), ".", error);
  return {card, CardRefusal::None};
}

std::u16string cardProgramPath(const Card& card, const std::filesystem::path& programFile) {
  const std::filesystem::path program = card.ownClient ? programFile : card.folder / kClientName;
  return jobProgramPath(platform::utf8ToUtf16(program.native()));
}

}  // namespace update
