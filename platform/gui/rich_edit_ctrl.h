#pragma once
// A handle on a dialog's rich-edit control, bound with DDX_Control or attach.

#include "platform/edit_stream.h"
#include "platform/gui/cdialog.h"

namespace platform {

class CRichEditCtrl : public CDlgItem {
 public:
  // No device: line width 0 wraps at the control's width, 1 never.
  void SetTargetDevice(const void* device, int lineWidth);
  // Replaces the contents with what `stream` delivers in `format`.
  void StreamIn(int format, EditStream& stream);
};

}  // namespace platform
