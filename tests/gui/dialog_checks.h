#pragma once
// What every dialog owes the person whatever its language: captions that are
// read whole and a Tab key that goes round the controls in template order.

#include <gtest/gtest.h>

#include <QWidget>
#include <string_view>
#include <vector>

#include "platform/gui/cdialog.h"

namespace gui_testing {

// The ids of the controls the Tab key stops at, once round the focus chain
// from the control `firstId`.
std::vector<int> tabStops(const platform::CDialog& dialog, int firstId);

// Whether `caption` fits the room the style leaves `control` for its text:
// beside the box of a check box or radio button, inside the bevel of a push
// button, the whole width elsewhere.
::testing::AssertionResult captionFits(const QWidget* control, std::u16string_view caption);

}  // namespace gui_testing
