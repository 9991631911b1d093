// The policy view reads RTF; a document that is broken or built to hurt must
// give some text and never more than its length can justify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto runs = platform::readRtf(document);
  size_t units = 0;
  for (const platform::StyledRun& run : runs) {
    if (run.text.empty()) std::abort();
    if (run.format.halfPoints < 1 || run.format.halfPoints > 3276) std::abort();
    units += run.text.size();
  }
  // Every character comes from at least one byte of the document.
  if (units > size) std::abort();
  return 0;
}
