// ver.dat lies on a card that anybody may have edited: its records are
// searched for every revision-checked entry.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/update_protocol.h"
#include "update/ver_dat.h"

namespace {

char g_scratch[] = "/tmp/fuzz-ver-dat-XXXXXX";

void removeScratchDirectory() {
  std::error_code error;
  std::filesystem::remove_all(g_scratch, error);
}

// The index reads ver.dat in the working directory: a directory of our own,
// removed when the process ends.
bool enterScratchDirectory() {
  if (::mkdtemp(g_scratch) == nullptr) return false;
  std::atexit(&removeScratchDirectory);
  return ::chdir(g_scratch) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = enterScratchDirectory();
  if (!ready) std::abort();
  // The first bytes choose the name searched for; the rest is the file.
  const size_t nameLength = size > 0 ? data[0] % 32 : 0;
  if (size < 1 + nameLength) return 0;
  const std::string_view name(reinterpret_cast<const char*>(data) + 1, nameLength);
  std::FILE* file = std::fopen(update::kVerDatName, "wb");
  if (!file) std::abort();
  std::fwrite(data + 1 + nameLength, 1, size - 1 - nameLength, file);
  std::fclose(file);

  net::FileEntry listed;
  listed.setName(name);
  listed.checkMode = 1;
  const update::VerDatIndex index({listed});
  const auto record = index.find(listed.nameBytes(), listed.baseName());
  if (record && record->nameBytes().size() >= net::kNameSize) std::abort();
  return 0;
}
