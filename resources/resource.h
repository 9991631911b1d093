#pragma once
// Resource numbers: dialogs, icons and the controls of each dialog.

namespace resources {

// Icons
constexpr int IDR_MAINFRAME = 128;

// Dialog 102, the main window
constexpr int IDD_K310VAVO_DIALOG = 102;
constexpr int IDC_EXIT = 1;  // the dialog's OK command
constexpr int IDC_START_UPDATE = 1000;
constexpr int IDC_STATUS = 1001;
constexpr int IDC_SERIAL = 1002;
constexpr int IDC_PASSWORD = 1003;
constexpr int IDC_NOTIFY = 1006;
constexpr int IDC_CHANGE_USER_INFO = 1007;
constexpr int IDC_PROGRESS = 1008;
constexpr int IDC_PROGRESS_LABEL = 1009;
constexpr int IDC_DOWNLOAD_MANUAL = 1010;
constexpr int IDC_WIFI_SETTINGS = 1012;
constexpr int IDC_STATUS_CAPTION = 1030;
constexpr int IDC_SERIAL_CAPTION = 1031;
constexpr int IDC_PASSWORD_CAPTION = 1032;

}  // namespace resources
