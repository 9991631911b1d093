#pragma once
// Blocking waits of the calling thread.

#include <cstdint>

namespace platform {

void Sleep(uint32_t milliseconds);

}  // namespace platform
