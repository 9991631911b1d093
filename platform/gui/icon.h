#pragma once
// Icons by resource number.

#include <QIcon>

namespace platform {

// A null icon when the program has no icon of that number.
QIcon LoadIcon(int id);

}  // namespace platform
