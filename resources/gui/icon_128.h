#pragma once
// The program's icon: for the window, and drawn into the desktop's icon
// theme when the program is installed.

#include <QIcon>
#include <QImage>

namespace resources {

// The icon drawn for `size` by `size` pixels.
QImage drawMainFrameIcon(int size);

// Every size the window may ask for.
QIcon mainFrameIcon();

}  // namespace resources
