#pragma once
// Whether the card's copy of each listed file is current, asked entry after
// entry in list order. A list keeps the files of a folder together, so the
// folder of the last entry stays open for the next: one open a file, not a
// walk from the card root for each. A folder that cannot be opened is not
// remembered, as a download may make it before the next entry asks; a folder
// kept open stays right while files are renamed into it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/update_protocol.h"
#include "platform/card_directory.h"
#include "update/file_digest.h"
#include "update/ver_dat.h"

namespace update {

class CardCopyCheck {
 public:
  // `verDat` outlives the check.
  explicit CardCopyCheck(const VerDatIndex& verDat) : m_verDat(verDat) {}

  // A current revision-checked entry takes the digest of the card file. A
  // copy that cannot be opened as a regular file without passing a link is
  // not current.
  bool isCurrent(net::FileEntry& entry);

 private:
  // The listed file and its size, refused as openCardFile() refuses.
  platform::Result<platform::UniqueFd> openCopy(std::string_view utf8Name, uint64_t& size);
  // `directory` below the card root, opened again only when it is not the
  // last entry's.
  const platform::CardDirectory* folder(std::string_view directory);

  const VerDatIndex& m_verDat;
  FileHasher m_hasher;
  std::optional<platform::CardDirectory> m_root;
  std::optional<platform::CardDirectory> m_folder;
  std::string m_folderPath;  // m_folder's, relative to the card root
};

}  // namespace update
