// pass.ini lies on a card that anybody may have edited.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/pass_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::Credentials credentials;
  app::parsePassIni(std::string_view(reinterpret_cast<const char*>(data), size), credentials);
  // The byte bounds hold whatever the file holds (a code unit per byte at most).
  if (credentials.serialNumber.size() > app::kMaxSerialBytes) std::abort();
  if (credentials.password.size() > app::kMaxPasswordBytes) std::abort();
  return 0;
}
