#pragma once
// The full path of the running program's own executable.

#include <string>

namespace platform {

// Empty when the path cannot be read. A program run from a memory copy
// (platform/sealed_copy.h) is the file named by its argv[0].
std::u16string moduleFileName();

}  // namespace platform
