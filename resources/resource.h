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
constexpr int IDC_RUN_FIGURES = 1013;  // the bytes, rate and time left under the bar
constexpr int IDC_STATUS_CAPTION = 1030;
constexpr int IDC_SERIAL_CAPTION = 1031;
constexpr int IDC_PASSWORD_CAPTION = 1032;

// Dialog 129, the user registration form
constexpr int IDD_REGISTRATION = 129;
constexpr int IDC_REG_OK = 1;
constexpr int IDC_REG_CANCEL = 2;
constexpr int IDC_REG_NAME = 1004;
constexpr int IDC_REG_COMPANY = 1005;
constexpr int IDC_REG_ADDRESS1 = 1006;
constexpr int IDC_REG_ADDRESS2 = 1007;
constexpr int IDC_REG_PHONE = 1008;
constexpr int IDC_REG_FAX = 1009;
constexpr int IDC_REG_EMAIL = 1010;
constexpr int IDC_REG_ZIP = 1011;
constexpr int IDC_REG_DISTRIBUTOR = 1013;
constexpr int IDC_REG_NAME_CAPTION = 1033;
constexpr int IDC_REG_COMPANY_CAPTION = 1034;
constexpr int IDC_REG_ADDRESS_CAPTION = 1035;
constexpr int IDC_REG_PHONE_CAPTION = 1036;
constexpr int IDC_REG_FAX_CAPTION = 1037;
constexpr int IDC_REG_EMAIL_CAPTION = 1038;
constexpr int IDC_REG_DISTRIBUTOR_CAPTION = 1039;

// Dialog 130, the WiFi settings
constexpr int IDD_WIFI_SETTINGS = 130;
constexpr int IDC_WIFI_SAVE = 1;  // the dialog's OK command
constexpr int IDC_WIFI_CANCEL = 2;
constexpr int IDC_WIFI_PASSWORD = 1003;
constexpr int IDC_WIFI_RESET = 1007;
constexpr int IDC_WIFI_STANDALONE = 1010;
constexpr int IDC_WIFI_CLIENT = 1011;
constexpr int IDC_WIFI_OPEN = 1012;
constexpr int IDC_WIFI_WPA = 1013;
constexpr int IDC_WIFI_WPA2 = 1014;
constexpr int IDC_WIFI_SSID = 1015;
constexpr int IDC_WIFI_IP_AUTOMATIC = 1017;
constexpr int IDC_WIFI_IP_MANUAL = 1018;
constexpr int IDC_WIFI_IP_ADDRESS = 1019;
constexpr int IDC_WIFI_SHOW_PASSWORD = 1021;
constexpr int IDC_WIFI_MAC = 1023;
constexpr int IDC_WIFI_PASSWORD_CAPTION = 1032;
constexpr int IDC_WIFI_MODE_GROUP = 1040;
constexpr int IDC_WIFI_SECURITY_GROUP = 1041;
constexpr int IDC_WIFI_SSID_CAPTION = 1042;
constexpr int IDC_WIFI_IP_GROUP = 1043;
constexpr int IDC_WIFI_MAC_CAPTION = 1044;

// Dialog 131, the privacy-policy agreement
constexpr int IDD_AGREE_DIALOG = 131;
constexpr int IDC_AGREE_ACCEPT = 1;  // the dialog's OK command
constexpr int IDC_AGREE_DENY = 2;    // its cancel command
constexpr int IDC_POLICY_TEXT = 1029;

}  // namespace resources
