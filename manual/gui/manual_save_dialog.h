#pragma once
// The window's half of the manual download: the save dialog and the open
// action, each run on the GUI thread while the worker waits.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "manual/manual_download.h"

class QFileDialog;

namespace manual {

// The label and pattern of the save dialog's one filter.
inline constexpr const char* kPdfFilter = "PDF Document (*.pdf)";

// The save dialog for a proposed name: the chosen file, or nothing when
// cancelled. The dialog has no owner and keeps names exactly as typed.
std::optional<std::filesystem::path> runSaveDialog(const std::u16string& proposedName);

// Asks the desktop to open the file with its handler (xdg-open on Linux);
// returns at once whatever the handler does.
void openWithDesktop(const std::filesystem::path& file);

// The default services with the two above in place.
ManualServices windowManualServices(platform::Person& person);

// Answers every save dialog in place of the person while set, on the GUI
// thread, with the dialog set up as it would have been shown: the chosen
// path, or an empty text to cancel. Pass nothing to show real dialogs again.
using SaveDialogAnswerer = std::function<QString(QFileDialog& dialog)>;
void setSaveDialogAnswerer(SaveDialogAnswerer answerer);

}  // namespace manual
