/*
 * Copies a descriptor's contents into an anonymous memory file in pieces of up to 64 KiB, then
 * seals it.
 */
#include "platform/sealed_copy.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/atomic_file.h"

namespace platform {

UniqueFd sealedCopy(int fd, const std::string& name) {
  UniqueFd copy(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy) return {};
  char buffer[64 * 1024];
  for (off_t offset = 0;;) {
    // Reading by explicit offset starts at byte 0 wherever the caller's file position stands, and
    // leaves it unmoved.
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    if (!writeAll(copy.get(), {buffer, static_cast<size_t>(got)})) return {};
    offset += got;
  }
  // Sealing comes last, since F_SEAL_WRITE would refuse the writes above.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return {};
  return copy;
}

}  // namespace platform
