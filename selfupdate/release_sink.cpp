#include "selfupdate/release_sink.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/hex.h"

namespace selfupdate {
namespace {

// The bytes a kept release's name says it holds: `temporary`, '-' and a
// decimal number above 0; nothing for any other name.
std::optional<uint64_t> keptBytes(std::string_view name, std::string_view temporary) {
  if (!name.starts_with(temporary) || name.size() < temporary.size() + 2 || name[temporary.size()] != '-') {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(temporary.size() + 1);
  uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
  if (error != std::errc{} || end != digits.data() + digits.size() || bytes == 0) return std::nullopt;
  return bytes;
}

}  // namespace

std::string releaseTemporaryName(std::string_view url) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Should MD5 be unavailable every address shares one name: a kept part
  // of another release then fails its check and is fetched again whole.
  if (EVP_Digest(url.data(), url.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) length = 16;
  return std::string(update::kReleaseTemporaryPrefix) + platform::hexEncode(digest.data(), length);
}

ReleaseSink::ReleaseSink(const platform::CardDirectory& root, std::string_view url)
    : m_root(root), m_name(releaseTemporaryName(url)) {}

ReleaseSink::~ReleaseSink() { discard(); }

platform::Result<void> ReleaseSink::prepare() {
  m_resumeFrom = takeUpKept();
  if (m_resumeFrom == 0) {
    platform::Result<platform::UniqueFd> file = m_root.openForWriting(m_name);
    if (!file) return file.failure();
    m_file = std::move(*file);
    m_onCard = true;
  }
  m_inFlight = platform::TemporaryInFlight(m_root.fd(), m_name, m_file.get());
  return {};
}

uint64_t ReleaseSink::takeUpKept() {
  const platform::Result<std::vector<platform::DirectoryEntry>> entries = m_root.list();
  if (!entries) return 0;
  std::string best;
  uint64_t bestBytes = 0;
  std::vector<std::string> others;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.name.starts_with(update::kReleaseTemporaryPrefix) || entry.kind == platform::EntryKind::Directory)
      continue;
    const std::optional<uint64_t> bytes = keptBytes(entry.name, m_name);
    uint64_t length = 0;
    // A file shorter than its name says lost bytes the name vouched for.
    const bool usable = bytes && entry.kind == platform::EntryKind::RegularFile &&
                        m_root.openForReading(entry.name, length).ok() && length >= *bytes;
    if (usable && *bytes > bestBytes) {
      if (!best.empty()) others.push_back(best);
      best = entry.name;
      bestBytes = *bytes;
    } else {
      others.push_back(entry.name);
    }
  }
  // Another address's part, or a temporary no stop flushed, is of no use.
  for (const std::string& name : others) (void)m_root.remove(name);
  if (best.empty()) return 0;
  if (!m_root.rename(best, m_name)) {
    (void)m_root.remove(best);
    return 0;
  }
  m_onCard = true;
  platform::Result<platform::UniqueFd> file = m_root.openForWriting(m_name, false);
  // Beyond what the name says may be bytes the card never got.
  if (!file || ::ftruncate(file->get(), static_cast<off_t>(bestBytes)) != 0 || ::lseek(file->get(), 0, SEEK_END) < 0) {
    discard();
    return 0;
  }
  m_file = std::move(*file);
  return bestBytes;
}

void ReleaseSink::startReply(long status) {
  m_replied = true;
  m_status = status;
  m_continued = m_resumeFrom > 0 && status == 206;
  // Only the rest continues the kept bytes; any other reply brings its body
  // from its first byte.
  if (!m_continued) startOver();
  // An error page is no part of the release: a signal takes it away.
  if (!heldRelease()) m_inFlight = platform::TemporaryInFlight(m_root.fd(), m_name);
}

void ReleaseSink::take(std::string_view chunk) {
  // After a failed write the file stays the part that came before it: short,
  // so it fails its check, but never with a gap.
  if (!m_writeFailed && !platform::writeAll(m_file.get(), chunk)) m_writeFailed = true;
}

void ReleaseSink::ended(long status) {
  if (!m_replied) startReply(status);
}

void ReleaseSink::startOver() {
  m_resumeFrom = 0;
  m_continued = false;
  m_writeFailed = ::ftruncate(m_file.get(), 0) != 0 || ::lseek(m_file.get(), 0, SEEK_SET) < 0;
}

void ReleaseSink::restart() {
  startOver();
  m_replied = false;
  m_status = 0;
  m_inFlight = platform::TemporaryInFlight(m_root.fd(), m_name, m_file.get());
}

int ReleaseSink::flushedFile() {
  // A flush that fails leaves bytes the check may still read from the
  // cache; the next start checks the card's copy again before it runs.
  ::fsync(m_file.get());
  return m_file.get();
}

void ReleaseSink::keep() {
  // Forgotten before the file closes: a signal must never flush a number
  // the system has given another file since.
  m_inFlight.release();
  struct stat status {};
  // The name is the record of what is kept, given only once the bytes are
  // on the card.
  if (m_onCard && (!m_replied || heldRelease()) && ::fsync(m_file.get()) == 0 && ::fstat(m_file.get(), &status) == 0 &&
      status.st_size > 0 &&
      m_root.rename(m_name, platform::keptTemporaryName(m_name, static_cast<uint64_t>(status.st_size)))) {
    m_onCard = false;
    m_file.close();
    return;
  }
  discard();
}

void ReleaseSink::discard() {
  m_inFlight.release();
  m_file.close();
  if (m_onCard) (void)m_root.remove(m_name);
  m_onCard = false;
}

platform::Result<void> ReleaseSink::placeAs(std::string_view name) {
  // Whole and checked: a signal now takes it away rather than keep it.
  m_inFlight = platform::TemporaryInFlight(m_root.fd(), m_name);
  if (const platform::Result<void> renamed = m_root.rename(m_name, name); !renamed) return renamed;
  m_onCard = false;
  m_inFlight.release();
  m_file.close();
  return {};
}

}  // namespace selfupdate
