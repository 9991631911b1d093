#pragma once
// Where the names of a run's new files are tried before any of their bytes
// are fetched (CardDirectory::canCreate), so that a name the card refuses
// fails at once rather than at the rename after the whole body arrived.
// Tried beside the file itself, a card pulled while the try is made would
// keep an empty file under the very name the list gives. So the names are
// tried in a folder of the run's own at the card root, named as a
// download's temporary: made at the first try, removed with the object, and
// when a pull leaves it behind, holding at most one empty file, removed by
// the next run's walk (removeLeftoverTemporaries). A FAT-family card judges
// a name by itself, not by the folder it is in.

#include <optional>
#include <string>
#include <string_view>

#include "platform/card_directory.h"

namespace update {

class NameTrials {
 public:
  // `root` is the card root, null when it could not be opened.
  explicit NameTrials(const platform::CardDirectory* root) : m_root(root) {}
  ~NameTrials();
  NameTrials(const NameTrials&) = delete;
  NameTrials& operator=(const NameTrials&) = delete;

  // Whether the card can hold a file of that name; false too when the
  // folder for the tries cannot be made (a card that cannot be written).
  bool canCreate(std::string_view name);

 private:
  const platform::CardDirectory* m_root;
  std::optional<platform::CardDirectory> m_folder;
  std::string m_folderName;
};

}  // namespace update
