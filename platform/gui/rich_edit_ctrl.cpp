/*
 * Both calls forward to the bound widget and do nothing if it is not a RichEditView; StreamIn then
 * leaves the stream unread.
 */
#include "platform/gui/rich_edit_ctrl.h"

#include "platform/gui/rich_edit_view.h"

namespace platform {

void CRichEditCtrl::SetTargetDevice(const void*, int lineWidth) {
  if (auto* view = dynamic_cast<RichEditView*>(widget())) view->setTargetDevice(lineWidth);
}

void CRichEditCtrl::StreamIn(int format, EditStream& stream) {
  if (auto* view = dynamic_cast<RichEditView*>(widget())) view->streamIn(format, stream);
}

}  // namespace platform
