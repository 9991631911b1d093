/*
 * Keeps one copy of each catalog file, with the fetch marker in front, and hands out the URI of
 * that copy. keep() passes every file of a snapshot through uriOf(), which looks for a copy by
 * name and length and otherwise has write() build it. One mutex covers both the look and the
 * write, so two threads sharing this object never build the same copy at once.
 */
#include "server/accel_mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "net/update_protocol.h"
#include "platform/hex.h"

namespace server {
namespace {

// write() may accept only part of the bytes, so the loop moves past what was taken until none
// remain.
bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0) return false;
    bytes += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

AccelMirror::AccelMirror(std::filesystem::path dir, std::string uriPrefix, WarningSink warn)
    : m_dir(std::move(dir)), m_uriPrefix(std::move(uriPrefix)), m_warn(std::move(warn)) {}

// Changed content gets a new name and so a new copy, while equal files listed under different
// names share one.
std::string AccelMirror::nameOf(const CatalogFile& file) const {
  return platform::hexEncode(file.entry.digest.data(), file.entry.digest.size()) + "-" +
         std::to_string(file.entry.size);
}

void AccelMirror::keep(const std::shared_ptr<const CatalogSnapshot>& files) {
  {
    // Released before the loop below, since uriOf() locks the same non-recursive mutex.
    std::lock_guard lock(m_mutex);
    if (m_kept.lock() == files) return;
  }
  for (const CatalogFile& file : *files) uriOf(file);
  std::lock_guard lock(m_mutex);
  m_kept = files;
}

std::optional<std::string> AccelMirror::uriOf(const CatalogFile& file) {
  const std::string name = nameOf(file);
  const std::filesystem::path target = m_dir / name;
  std::lock_guard lock(m_mutex);
  struct stat info {};
  const bool there = ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                     static_cast<uint64_t>(info.st_size) == file.entry.size + net::kFetchMarker.size();
  if (!there && !write(file, target)) return std::nullopt;
  return m_uriPrefix + name;
}

bool AccelMirror::write(const CatalogFile& file, const std::filesystem::path& target) {
  // The error is not looked at: without the folder mkstemp fails, and that is reported below.
  std::error_code ec;
  std::filesystem::create_directories(m_dir, ec);
  const int in = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  // Another instance may write the same name at once: temporaries of their
  // own, and whichever rename comes last leaves the same bytes.
  std::string temporary = (m_dir / (".tmp-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  const int out = in < 0 ? -1 : ::mkstemp(temporary.data());
  // mkstemp creates the file for its owner alone; 0644 lets a web server under another user read
  // it.
  bool ok = in >= 0 && out >= 0 && ::fchmod(out, 0644) == 0 &&
            writeAll(out, net::kFetchMarker.data(), net::kFetchMarker.size());
  std::array<char, 1 << 16> buffer{};
  uint64_t copied = 0;
  while (ok) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = writeAll(out, buffer.data(), static_cast<size_t>(got));
    copied += static_cast<uint64_t>(got);
  }
  // A file that changed since the list was read is not mirrored under the
  // listed digest: that fetch is sent by the server itself, as it is now.
  ok = ok && copied == file.entry.size && ::fsync(out) == 0;
  // close() can report a late write error, so its result counts; it stands before "&& ok" so that
  // the descriptor is closed after a failure too.
  if (out >= 0) ok = ::close(out) == 0 && ok;
  if (in >= 0) ::close(in);
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    if (out >= 0) ::unlink(temporary.c_str());
    m_warn("accel mirror: cannot write " + target.string() + " from " + file.path.string());
  }
  return ok;
}

}  // namespace server
