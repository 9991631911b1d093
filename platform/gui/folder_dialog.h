#pragma once
// The folder chooser: the person picks an existing folder, with the places
// the program offers in the dialog's side bar.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;

namespace platform {

// Opens at `start` (when it names a folder) with `places` beside the home
// folder in the side bar; the chosen folder, or nothing when cancelled.
std::optional<std::filesystem::path> runFolderDialog(const std::u16string& title, const std::filesystem::path& start,
                                                     const std::vector<std::filesystem::path>& places);

// Answers every folder chooser in place of the person while set, with the
// dialog set up as it would have been shown: the chosen folder, or an empty
// text to cancel. Pass nothing to show real dialogs again.
using FolderDialogAnswerer = std::function<QString(QFileDialog& dialog)>;
void setFolderDialogAnswerer(FolderDialogAnswerer answerer);

}  // namespace platform
