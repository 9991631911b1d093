// The user registration form's template. The captions here are only
// placeholders: the form sets them from the string table when it opens.

#include "platform/gui/dialog_template.h"
#include "resources/resource.h"

namespace resources {

using namespace platform;

// The template is built on the first call, and later calls return that same object.
const DialogTemplate& registrationDialogTemplate() {
  // One style for all nine edit boxes, so a change here reaches each of them. The captions have no
  // kTabStop.
  constexpr uint32_t kField = kBorder | kAutoHScroll | kTabStop;
  // Moving a row changes the order in which Tab visits the fields: OK and Cancel come first, then
  // the left column from the name down to the second address line, then phone, fax and email.
  // Control numbers mean something only together with their dialog: 1008 is the phone box here and
  // the progress bar in the main window. The "P.C." caption has no number of its own in
  // resource.h.
  static const DialogTemplate dialog{
      IDD_REGISTRATION,
      217,
      161,
      u"User registration",
      u"MS Shell Dlg",
      8,
      kDialogNone,
      {
          // Resource order, which is also the tab order.
          {IDC_REG_OK, ControlKind::DefPushButton, 123, 139, 41, 15, kTabStop, u"OK"},
          {IDC_REG_CANCEL, ControlKind::PushButton, 172, 139, 38, 15, kTabStop, u"Cancel"},
          {IDC_REG_NAME, ControlKind::Edit, 7, 18, 105, 14, kField, nullptr},
          {IDC_REG_COMPANY, ControlKind::Edit, 7, 45, 105, 14, kField, nullptr},
          {IDC_REG_DISTRIBUTOR, ControlKind::Edit, 7, 76, 105, 14, kField, nullptr},
          {IDC_REG_ZIP, ControlKind::Edit, 25, 105, 48, 14, kField, nullptr},
          {IDC_REG_ADDRESS1, ControlKind::Edit, 7, 123, 105, 14, kField, nullptr},
          {IDC_REG_ADDRESS2, ControlKind::Edit, 7, 140, 105, 14, kField, nullptr},
          {IDC_REG_PHONE, ControlKind::Edit, 124, 18, 85, 14, kField, nullptr},
          {IDC_REG_FAX, ControlKind::Edit, 124, 45, 85, 14, kField, nullptr},
          {IDC_REG_EMAIL, ControlKind::Edit, 124, 76, 85, 14, kField, nullptr},
          {IDC_REG_NAME_CAPTION, ControlKind::StaticText, 7, 6, 105, 8, kStyleNone, u"Name"},
          {IDC_REG_COMPANY_CAPTION, ControlKind::StaticText, 7, 34, 106, 8, kStyleNone, u"Company"},
          {IDC_REG_DISTRIBUTOR_CAPTION, ControlKind::StaticText, 7, 64, 106, 8, kStyleNone, u"Distributor"},
          {IDC_REG_ADDRESS_CAPTION, ControlKind::StaticText, 7, 94, 105, 8, kStyleNone, u"Address"},
          {kStaticId, ControlKind::StaticText, 7, 108, 17, 8, kStyleNone, u"P.C."},
          {IDC_REG_PHONE_CAPTION, ControlKind::StaticText, 124, 6, 86, 8, kStyleNone, u"Phone"},
          {IDC_REG_FAX_CAPTION, ControlKind::StaticText, 124, 34, 86, 8, kStyleNone, u"Fax"},
          {IDC_REG_EMAIL_CAPTION, ControlKind::StaticText, 124, 64, 86, 8, kStyleNone, u"Email"},
      }};
  // The object is static, so the reference outlives the call.
  return dialog;
}

}  // namespace resources
