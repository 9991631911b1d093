// The main window's template. The captions here are only placeholders: the
// window sets every caption from the string table when it opens. The status
// box is read-only: it shows the run's log, and what a person typed into it
// would only be overwritten by the next report. The line under the bar, of
// the whole width, carries the run's bytes, rate and time left. The right
// column is a little wider than the first layout's, for the Japanese
// captions with their access keys.

#include "platform/gui/dialog_template.h"
#include "resources/resource.h"

namespace resources {

using namespace platform;

const DialogTemplate& mainDialogTemplate() {
  static const DialogTemplate dialog{
      IDD_K310VAVO_DIALOG,
      300,
      211,
      u"MERIDAX",
      u"MS Shell Dlg",
      8,
      kNoSystemMenu | kTaskBarButton,
      {
          // Resource order, which is also the tab order.
          {IDC_EXIT, ControlKind::PushButton, 207, 180, 86, 14, kTabStop, u"Exit"},
          {IDC_START_UPDATE, ControlKind::DefPushButton, 207, 70, 86, 14, kTabStop, u"Start update"},
          {IDC_STATUS, ControlKind::Edit, 7, 18, 195, 143, kBorder | kVScroll | kTabStop | kMultiLine | kReadOnly,
           nullptr},
          {IDC_STATUS_CAPTION, ControlKind::StaticText, 7, 7, 196, 8, kStyleNone, u"Status"},
          {IDC_SERIAL_CAPTION, ControlKind::StaticText, 207, 7, 86, 8, kStyleNone, u"Serial number"},
          {IDC_SERIAL, ControlKind::Edit, 207, 19, 86, 14, kBorder | kAutoHScroll | kTabStop, nullptr},
          {IDC_PASSWORD_CAPTION, ControlKind::StaticText, 207, 36, 86, 8, kStyleNone, u"Password"},
          {IDC_PASSWORD, ControlKind::Edit, 207, 47, 86, 14, kBorder | kAutoHScroll | kPassword | kTabStop, nullptr},
          {IDC_NOTIFY, ControlKind::AutoCheckBox, 208, 91, 85, 10, kTabStop, u"Receive update news"},
          {IDC_CHANGE_USER_INFO, ControlKind::PushButton, 207, 108, 86, 14, kTabStop, u"Change user info"},
          {IDC_PROGRESS, ControlKind::ProgressBar, 7, 180, 196, 14, kBorder, nullptr},
          {IDC_PROGRESS_LABEL, ControlKind::StaticText, 7, 168, 64, 8, kStyleNone, nullptr},
          {IDC_DOWNLOAD_MANUAL, ControlKind::PushButton, 207, 147, 86, 14, kTabStop, u"Download user manual"},
          {IDC_WIFI_SETTINGS, ControlKind::PushButton, 207, 128, 86, 14, kTabStop, u"WiFi settings"},
          {IDC_RUN_FIGURES, ControlKind::StaticText, 7, 198, 286, 8, kStyleNone, nullptr},
      }};
  return dialog;
}

}  // namespace resources
