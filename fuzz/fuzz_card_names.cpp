// File names in the list decide where the job writes on the card.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/card_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto path = update::cardPath(name);
  if (path) {
    // An accepted name must never climb out of the card root or be absolute.
    if (path->is_absolute()) std::abort();
    for (const auto& component : *path) {
      if (component == "..") std::abort();
    }
  }
  return 0;
}
