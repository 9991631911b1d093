// Which resource number names which dialog template and icon.

#include "platform/gui/dialog_template.h"
#include "platform/gui/icon.h"
#include "resources/gui/icon_128.h"
#include "resources/resource.h"

namespace resources {
// Declared here by hand, so a function renamed on one side only fails at link time.
const platform::DialogTemplate& mainDialogTemplate();
const platform::DialogTemplate& registrationDialogTemplate();
const platform::DialogTemplate& wifiSettingsDialogTemplate();
const platform::DialogTemplate& agreeDialogTemplate();
}  // namespace resources

namespace platform {

// Points at the function's static object, so the caller must not delete it; an unknown number
// gives null. A new dialog needs a case here.
const DialogTemplate* findDialogTemplate(int id) {
  switch (id) {
    case resources::IDD_K310VAVO_DIALOG:
      return &resources::mainDialogTemplate();
    case resources::IDD_REGISTRATION:
      return &resources::registrationDialogTemplate();
    case resources::IDD_WIFI_SETTINGS:
      return &resources::wifiSettingsDialogTemplate();
    case resources::IDD_AGREE_DIALOG:
      return &resources::agreeDialogTemplate();
    default:
      return nullptr;
  }
}

// The icon is drawn anew in its seven sizes at each call; an unknown number gives an icon whose
// isNull() is true.
QIcon LoadIcon(int id) {
  switch (id) {
    case resources::IDR_MAINFRAME:
      return resources::mainFrameIcon();
    default:
      return QIcon();
  }
}

}  // namespace platform
