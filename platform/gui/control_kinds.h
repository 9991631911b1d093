#pragma once
// What the dialog layer knows of each kind of control: how it is built from
// its template line, and how its text and check state are set and read. A new
// kind of control is one more description here, not a branch in every
// CDialog accessor.

#include <QWidget>
#include <string>
#include <string_view>

#include "platform/gui/dialog_template.h"

namespace platform {

struct ControlDescription {
  QWidget* (*create)(const ControlTemplate& control, QWidget* parent);
  void (*setText)(QWidget* widget, std::u16string_view text);
  std::u16string (*text)(const QWidget* widget);
  // Null for a control that cannot be checked.
  void (*setChecked)(QWidget* widget, bool checked) = nullptr;
  bool (*checked)(const QWidget* widget) = nullptr;
  // Null for a control without a text limit.
  void (*limitText)(QWidget* widget, int maxUnits) = nullptr;
  // Null for a control that cannot hide its text. The character is the one
  // that stands for each hidden character, 0 while the text shows in clear.
  void (*setMasked)(QWidget* widget, bool masked) = nullptr;
  char16_t (*maskCharacter)(const QWidget* widget) = nullptr;
  // Whether the control can hold the focus at all; static texts, frames and
  // bars cannot, whatever their template says.
  bool takesFocus = true;
  // Radio buttons that follow each other form one exclusive group until a
  // control with the group style starts the next one.
  bool joinsRadioGroup = false;
  // Clicks are the dialog's commands.
  bool sendsCommands = false;
};

// The description for a template line: its kind, and for edits whether the
// style asks for several lines.
const ControlDescription& describeControl(const ControlTemplate& control);

}  // namespace platform
