// The WiFi settings dialog's template. The captions here are only
// placeholders: the dialog sets every caption from the string table when it
// opens.

#include "platform/gui/dialog_template.h"
#include "resources/resource.h"

namespace resources {

using namespace platform;

// A single shared object stands behind each call, which is what lets findDialogTemplate hand out
// its address.
const DialogTemplate& wifiSettingsDialogTemplate() {
  // kGroup on a radio button starts a new set, and the radio buttons after it without kGroup
  // belong to that set, as in Windows dialogs. That gives three independent choices: Standalone or
  // Client; Open, WPA or WPA2; Automatic or Manual. Without kGroup on Open, picking WPA would
  // clear the operation mode. The group boxes are frames only: the buttons inside them are placed
  // from the dialog's corner, not the box's. Rows keep their order even where the layout differs,
  // so Tab reaches "Show password" after "Reset to defaults", although it sits higher up. The MAC
  // address box is a tab stop too, but read-only.
  static const DialogTemplate dialog{
      IDD_WIFI_SETTINGS,
      245,
      191,
      u"WiFi settings",
      u"MS Shell Dlg",
      8,
      kDialogNone,
      {
          // Resource order, which is also the tab order.
          {IDC_WIFI_SAVE, ControlKind::DefPushButton, 7, 170, 90, 14, kTabStop, u"Save"},
          {IDC_WIFI_CANCEL, ControlKind::PushButton, 151, 170, 87, 14, kTabStop, u"Cancel"},
          {IDC_WIFI_MODE_GROUP, ControlKind::GroupBox, 7, 7, 113, 37, kStyleNone, u"Operation mode"},
          {IDC_WIFI_STANDALONE, ControlKind::AutoRadioButton, 7, 17, 109, 10, kGroup, u"Standalone"},
          {IDC_WIFI_CLIENT, ControlKind::AutoRadioButton, 7, 30, 113, 10, kStyleNone, u"Client"},
          {IDC_WIFI_SECURITY_GROUP, ControlKind::GroupBox, 129, 7, 109, 57, kStyleNone, u"Security"},
          {IDC_WIFI_OPEN, ControlKind::AutoRadioButton, 138, 17, 100, 10, kGroup, u"Open"},
          {IDC_WIFI_WPA, ControlKind::AutoRadioButton, 138, 30, 100, 10, kStyleNone, u"WPA"},
          {IDC_WIFI_WPA2, ControlKind::AutoRadioButton, 138, 43, 100, 10, kStyleNone, u"WPA2"},
          {IDC_WIFI_SSID_CAPTION, ControlKind::StaticText, 7, 75, 56, 8, kStyleNone, u"SSID"},
          {IDC_WIFI_SSID, ControlKind::Edit, 64, 73, 174, 14, kBorder | kAutoHScroll | kTabStop, nullptr},
          {IDC_WIFI_PASSWORD_CAPTION, ControlKind::StaticText, 7, 93, 57, 8, kStyleNone, u"Password"},
          {IDC_WIFI_PASSWORD, ControlKind::Edit, 64, 90, 174, 14, kBorder | kPassword | kAutoHScroll | kTabStop,
           nullptr},
          {IDC_WIFI_IP_GROUP, ControlKind::GroupBox, 7, 112, 231, 40, kStyleNone, u"IP Address"},
          {IDC_WIFI_IP_AUTOMATIC, ControlKind::AutoRadioButton, 7, 125, 144, 10, kGroup, u"Automatic (DHCP)"},
          {IDC_WIFI_IP_MANUAL, ControlKind::AutoRadioButton, 7, 138, 47, 10, kStyleNone, u"Manual"},
          {IDC_WIFI_IP_ADDRESS, ControlKind::Edit, 57, 137, 101, 14, kBorder | kAutoHScroll | kTabStop, nullptr},
          {IDC_WIFI_RESET, ControlKind::PushButton, 7, 153, 231, 14, kTabStop, u"Reset to defaults"},
          {IDC_WIFI_SHOW_PASSWORD, ControlKind::AutoCheckBox, 162, 105, 76, 10, kTabStop, u"Show password"},
          {IDC_WIFI_MAC_CAPTION, ControlKind::StaticText, 7, 46, 47, 8, kStyleNone, u"MAC Address"},
          {IDC_WIFI_MAC, ControlKind::Edit, 7, 56, 113, 14, kBorder | kReadOnly | kAutoHScroll | kTabStop, nullptr},
      }};
  return dialog;
}

}  // namespace resources
