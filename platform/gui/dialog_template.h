#pragma once
// A dialog as data: its size in dialog units, its font and its controls in
// resource order, which is also the order the tab key follows. The dialog
// layer builds real widgets from it; the dialog code only ever addresses a
// control by its number.

#include <cstdint>
#include <vector>

namespace platform {

enum class ControlKind {
  StaticText,
  Edit,
  PushButton,
  DefPushButton,  // the button that Enter presses
  AutoCheckBox,
  AutoRadioButton,
  GroupBox,
  ProgressBar,
  RichEdit,  // formatted text streamed in as RTF, e.g. a policy document
};

// Style bits of a control. Visible is the default; Hidden asks for the
// opposite, so that a template lists only what differs.
enum ControlStyle : uint32_t {
  kStyleNone = 0,
  kTabStop = 1u << 0,
  kBorder = 1u << 1,
  kVScroll = 1u << 2,
  kHScroll = 1u << 3,
  kHidden = 1u << 4,
  kDisabled = 1u << 5,
  kMultiLine = 1u << 6,
  kPassword = 1u << 7,
  // NOT HONOURED YET: without it the desktop's edit stops taking text at its
  // visible width; ours always scrolls, so the bit changes nothing here.
  kAutoHScroll = 1u << 8,
  kReadOnly = 1u << 9,
  kGroup = 1u << 10,
  kAlignRight = 1u << 11,
  kAlignCenter = 1u << 12,
};

// The id of a control without a number of its own.
constexpr int kStaticId = 0xFFFF;

struct ControlTemplate {
  int id;
  ControlKind kind;
  int x, y, width, height;  // dialog units
  uint32_t style;
  const char16_t* caption;
};

enum DialogStyle : uint32_t {
  kDialogNone = 0,
  kNoSystemMenu = 1u << 0,  // caption bar without system menu and close box
  kTaskBarButton = 1u << 1,
};

struct DialogTemplate {
  int id;
  int width, height;  // dialog units
  const char16_t* caption;
  const char16_t* fontFace;
  int fontPoints;
  uint32_t style;
  std::vector<ControlTemplate> controls;
};

// The resource tables; null when the program has no such resource.
const DialogTemplate* findDialogTemplate(int id);

}  // namespace platform
