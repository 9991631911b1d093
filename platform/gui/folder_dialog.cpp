#include "platform/gui/folder_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QList>
#include <QUrl>
#include <QWidget>

#include "platform/gui/dialog_answerer.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/qt_text.h"

namespace platform {
namespace {

DialogAnswerer<FolderDialogAnswerer> g_answerer;

QString fromPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QString askForFolder(const std::u16string& title, const std::filesystem::path& start,
                     const std::vector<std::filesystem::path>& places) {
  QFileDialog dialog(nullptr, toQString(title));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // The desktop's own chooser would keep its side bar to itself; Qt's shows
  // the places given, which is where a mounted card is found.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QList<QUrl> sideBar{QUrl::fromLocalFile(QDir::homePath())};
  for (const auto& place : places) sideBar.append(QUrl::fromLocalFile(fromPath(place)));
  dialog.setSidebarUrls(sideBar);
  // Volume names are what the person picks a card by; Qt's narrow default
  // side bar cuts them after a few letters.
  if (auto* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar"))) {
    constexpr int kPlaceNameChars = 22;
    places->setMinimumWidth(places->fontMetrics().averageCharWidth() * kPlaceNameChars);
  }
  if (!start.empty()) dialog.setDirectory(fromPath(start));
  if (const FolderDialogAnswerer answerer = g_answerer.current()) return answerer(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<std::filesystem::path> runFolderDialog(const std::u16string& title, const std::filesystem::path& start,
                                                     const std::vector<std::filesystem::path>& places) {
  const QString chosen = callOnGuiThread<QString>([&] { return askForFolder(title, start, places); });
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

void setFolderDialogAnswerer(FolderDialogAnswerer answerer) { g_answerer.set(std::move(answerer)); }

}  // namespace platform
