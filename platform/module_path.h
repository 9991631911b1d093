#pragma once
// The full path of the running program's own executable.

#include <string>

namespace platform {

// Empty when the path cannot be read.
std::u16string moduleFileName();

}  // namespace platform
