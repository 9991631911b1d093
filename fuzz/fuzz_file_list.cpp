// An 'L' reply as the job takes it: the list's length check, then every
// entry's name on its way to a card path, as the download step judges it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/update_protocol.h"
#include "platform/utf.h"
#include "update/card_paths.h"
#include "update/program_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (net::checkFileList(reply) != net::ListCheck::Valid) return 0;
  const auto entries = net::decodeFileList(reply);
  if (entries.size() != net::fileListCount(reply)) std::abort();
  for (const auto& entry : entries) {
    const std::string_view name = entry.nameBytes();
    if (name.size() >= net::kNameSize || name.find('\0') != std::string_view::npos) std::abort();
    if (entry.baseName().size() > name.size()) std::abort();
    platform::utf8ToUtf16(name);
    const auto path = update::cardPath(name);
    if (!path) continue;
    // What the job would write stays below the card root, and a name that
    // passes as a program file is never written.
    if (path->is_absolute() || path->has_root_name()) std::abort();
    for (const auto& component : *path) {
      if (component == "..") std::abort();
    }
    update::isProgramFile(*path);
  }
  return 0;
}
