/*
 * A card file is current when it has the listed size and its content passes a digest test. With
 * checkMode 0 the entry's own digest decides; otherwise the ver.dat record must carry the entry's
 * tag and match the file. The size is compared first, so a file of another size is not hashed.
 */
#include "update/card_copy_check.h"

#include <cerrno>

#include "update/card_paths.h"
#include "update/file_digest.h"

namespace update {

bool CardCopyCheck::isCurrent(net::FileEntry& entry) {
  uint64_t size = 0;
  const auto file = openCopy(entry.nameBytes(), size);
  if (!file || size != entry.size) return false;
  if (entry.checkMode == 0) {
    const auto digest = m_hasher.digestOf(file->get());
    return digest && *digest == entry.digest;
  }
  if (!m_verDat.isOpen()) return false;
  const auto record = m_verDat.find(entry.nameBytes(), entry.baseName());
  if (!record || record->tag != entry.tag) return false;
  const auto digest = m_hasher.digestOf(file->get());
  if (!digest || *digest != record->digest) return false;
  // Written only after every test has passed; an entry that is not current keeps the digest it
  // came with.
  entry.digest = *digest;
  return true;
}

platform::Result<platform::UniqueFd> CardCopyCheck::openCopy(std::string_view utf8Name, uint64_t& size) {
  const auto path = cardRelativePath(utf8Name);
  if (!path) return platform::Failure{EINVAL};
  const platform::SplitPath split = platform::splitPath(*path);
  const platform::CardDirectory* directory = folder(split.directory);
  if (!directory) return platform::Failure{ENOENT};
  return directory->openForReading(split.name, size);
}

const platform::CardDirectory* CardCopyCheck::folder(std::string_view directory) {
  if (!m_root) m_root = platform::CardDirectory::root().orNothing();
  if (!m_root) return nullptr;
  if (directory.empty()) return &*m_root;
  if (m_folder && m_folderPath == directory) return &*m_folder;
  // A failed descent leaves m_folder empty, so the old m_folderPath cannot match at the next call.
  m_folder = m_root->descend(directory, false).orNothing();
  if (!m_folder) return nullptr;
  m_folderPath = directory;
  return &*m_folder;
}

}  // namespace update
