// The server's answer to a manual request decides the download's address and
// the name the save dialog proposes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manual/manual_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  manual::namesPdf(reply);
  const std::u16string name = manual::proposedFileName(reply);
  if (name.size() > manual::kProposedNameCapacity) std::abort();
  // A cut name never ends in the first half of a surrogate pair.
  if (!name.empty() && name.back() >= 0xD800 && name.back() <= 0xDBFF) std::abort();
  return 0;
}
