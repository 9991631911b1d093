// The main window's template. The captions here are only placeholders: the
// window sets every caption from the string table when it opens.

#include "platform/gui/dialog_template.h"
#include "resources/resource.h"

namespace resources {

using namespace platform;

const DialogTemplate& mainDialogTemplate() {
  static const DialogTemplate dialog{
      IDD_K310VAVO_DIALOG,
      300,
      201,
      u"MERIDAX",
      u"MS Shell Dlg",
      8,
      kNoSystemMenu | kTaskBarButton,
      {
          // Resource order, which is also the tab order.
          {IDC_EXIT, ControlKind::PushButton, 212, 180, 81, 14, kTabStop, u"Exit"},
          {IDC_START_UPDATE, ControlKind::DefPushButton, 211, 70, 82, 14, kTabStop, u"Start update"},
          {IDC_STATUS, ControlKind::Edit, 7, 18, 195, 143, kBorder | kVScroll | kTabStop | kMultiLine, nullptr},
          {IDC_STATUS_CAPTION, ControlKind::StaticText, 7, 7, 196, 8, kStyleNone, u"Status"},
          {IDC_SERIAL_CAPTION, ControlKind::StaticText, 210, 7, 83, 8, kStyleNone, u"Serial number"},
          {IDC_SERIAL, ControlKind::Edit, 211, 19, 82, 14, kBorder | kAutoHScroll | kTabStop, nullptr},
          {IDC_PASSWORD_CAPTION, ControlKind::StaticText, 212, 36, 81, 8, kStyleNone, u"Password"},
          {IDC_PASSWORD, ControlKind::Edit, 211, 47, 82, 14, kBorder | kAutoHScroll | kPassword | kTabStop, nullptr},
          {IDC_NOTIFY, ControlKind::AutoCheckBox, 213, 91, 80, 10, kTabStop, u"Receive update news"},
          {IDC_CHANGE_USER_INFO, ControlKind::PushButton, 212, 108, 81, 14, kTabStop, u"Change user info"},
          {IDC_PROGRESS, ControlKind::ProgressBar, 7, 180, 196, 14, kBorder, nullptr},
          {IDC_PROGRESS_LABEL, ControlKind::StaticText, 7, 168, 64, 8, kStyleNone, nullptr},
          {IDC_DOWNLOAD_MANUAL, ControlKind::PushButton, 212, 147, 81, 14, kTabStop, u"Download user manual"},
          {IDC_WIFI_SETTINGS, ControlKind::PushButton, 212, 128, 81, 14, kTabStop, u"WiFi settings"},
      }};
  return dialog;
}

}  // namespace resources
