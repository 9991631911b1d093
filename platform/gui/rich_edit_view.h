#pragma once
// The rich-edit control: a text view that takes its document through a pull
// stream, reads it as RTF and shows it formatted. The person may type into
// it; what the program streamed in is all it ever reads back.

#include <QTextEdit>
#include <vector>

#include "platform/edit_stream.h"
#include "platform/rtf_reader.h"

namespace platform {

class RichEditView : public QTextEdit {
 public:
  explicit RichEditView(QWidget* parent = nullptr);

  // Replaces the contents with the document pulled through `stream`, RTF
  // for SF_RTF and 1252 text otherwise. The callback's error, if any, is
  // left in stream.dwError; what arrived before it is shown.
  void streamIn(int format, EditStream& stream);

  // Line width 0 wraps at the view's own width, 1 not at all; the
  // program has no target device to measure against.
  void setTargetDevice(int lineWidth);

  void showRuns(const std::vector<StyledRun>& runs);
};

}  // namespace platform
