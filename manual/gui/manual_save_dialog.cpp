/*
 * Plugs Qt's save dialog and the desktop's open action into the manual download.
 * windowManualServices starts from the default services and replaces two hooks; the download later
 * calls them from its worker, and each one hops to the GUI thread. An empty QString stands for a
 * cancelled choice until runSaveDialog turns it into nullopt.
 */
#include "manual/gui/manual_save_dialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QUrl>

#include "platform/gui/dialog_answerer.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/qt_text.h"

namespace manual {
namespace {

platform::DialogAnswerer<SaveDialogAnswerer> g_answerer;

QString askForFile(const std::u16string& proposedName) {
  QFileDialog dialog(nullptr, QString(), QString(), QString::fromLatin1(kPdfFilter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // No default suffix: a name without ".pdf" is saved as typed. Overwriting
  // is confirmed, which is the dialog's default.
  dialog.setDefaultSuffix(QString());
  dialog.selectFile(platform::toQString(proposedName));
  if (const SaveDialogAnswerer answerer = g_answerer.current()) return answerer(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<std::filesystem::path> runSaveDialog(const std::u16string& proposedName) {
  const QString chosen = platform::callOnGuiThread<QString>([&] { return askForFile(proposedName); });
  if (chosen.isEmpty()) return std::nullopt;
  // encodeName gives the bytes Qt uses for file names on disk, so the path leads to the file the
  // dialog named; openWithDesktop reverses it with decodeName.
  return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

void openWithDesktop(const std::filesystem::path& file) {
  const QString name = QFile::decodeName(QByteArray::fromStdString(file.string()));
  // The lambda refers to the local `name`, so it must have run before this function returns.
  platform::runOnGuiThread([&] { QDesktopServices::openUrl(QUrl::fromLocalFile(name)); });
}

ManualServices windowManualServices(platform::Person& person) {
  ManualServices services = defaultManualServices(person);
  services.chooseFile = &runSaveDialog;
  services.openFile = &openWithDesktop;
  return services;
}

void setSaveDialogAnswerer(SaveDialogAnswerer answerer) { g_answerer.set(std::move(answerer)); }

}  // namespace manual
