// pass.ini lies on a card that anybody may have edited.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/pass_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  update::Credentials credentials;
  update::parsePassIni(std::string_view(reinterpret_cast<const char*>(data), size), credentials);
  // The byte bounds hold whatever the file holds (a code unit per byte at most).
  if (credentials.serialNumber.size() > update::kMaxSerialBytes) std::abort();
  if (credentials.password.size() > update::kMaxPasswordBytes) std::abort();
  return 0;
}
