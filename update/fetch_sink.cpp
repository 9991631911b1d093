#include "update/fetch_sink.h"

#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "update/card_paths.h"
#include "update/program_files.h"

namespace update {
FetchSink::FetchSink(const platform::CardDirectory* root, std::string_view cardName, uint64_t listedSize,
                     const FreeSpace& freeSpace, PipelinedMd5& hash, NameTrials& nameTrials)
    : m_root(root),
      m_cardName(cardName),
      m_listedSize(listedSize),
      m_freeSpace(freeSpace),
      m_hash(hash),
      m_nameTrials(nameTrials) {}

FetchSink::~FetchSink() { removeTemporary(); }

void FetchSink::removeTemporary() {
  m_file.close();
  // A temporary that cannot be removed carries the run's stamp: the next
  // run's sweep takes it.
  if (!m_temporary.empty() && m_directories.directory) (void)m_directories.directory->remove(m_temporary);
  m_temporary.clear();
  m_inFlight.release();
}

void FetchSink::abandon() {
  removeTemporary();
  m_directories.directory.reset();
  if (m_root) removeMadeDirectories(*m_root, m_directories);
}

void FetchSink::take(std::string_view chunk) {
  m_length += chunk.size();
  const size_t markerPart = std::min(chunk.size(), net::kFetchMarkerSize - m_marker.size());
  m_marker.append(chunk.substr(0, markerPart));
  chunk.remove_prefix(markerPart);
  // Anything but the marker means an error page: it is counted, not written.
  if (chunk.empty() || m_marker != net::kFetchMarker) return;
  if (!m_opened) {
    m_opened = true;
    if (!m_prepared) startFile();
    // A file written in place is emptied only once its new contents arrive,
    // so an error page leaves it as it was.
    if (!m_failure && m_temporary.empty() && ::ftruncate(m_file.get(), 0) != 0) fail(Outcome::NotCreated, errno);
  }
  if (!m_failure) write(chunk);
}

std::optional<FetchSink::Outcome> FetchSink::prepare() {
  startFile();
  return m_failure;
}

void FetchSink::startFile() {
  m_prepared = true;
  const auto path = cardPath(m_cardName);
  // The client programs are never written by the list: that would undo the
  // signature check of the self-update.
  if (!path || isProgramFile(*path)) {
    fail(Outcome::NameRefused, 0);
    return;
  }
  if (!m_root) {
    fail(Outcome::NoDirectory, ENOENT);
    return;
  }
  m_directories = createCardDirectories(*m_root, m_cardName);
  // A link where a directory belongs counts as that directory, through which
  // the file cannot be created.
  if (!m_directories.directory) {
    fail(m_directories.metLink ? Outcome::NotCreated : Outcome::NoDirectory, m_directories.error);
    return;
  }
  m_target = platform::splitPath(path->native()).name;
  const platform::EntryKind kind = m_directories.directory->kindOf(m_target);
  if (m_target.empty() || (kind != platform::EntryKind::Missing && kind != platform::EntryKind::RegularFile)) {
    // As the card walk names the same refusals.
    fail(Outcome::NotCreated, kind == platform::EntryKind::Directory ? EISDIR : EINVAL);
    return;
  }
  const std::optional<uint64_t> free =
      kind == platform::EntryKind::RegularFile ? m_freeSpace(*m_directories.directory) : std::nullopt;
  const bool roomForBoth = !free || *free >= m_listedSize;
  // A name the card cannot hold (exFAT refuses :*?"<>| among others) would
  // fail only at the rename, after the whole body was fetched.
  if (kind == platform::EntryKind::Missing && !m_nameTrials.canCreate(m_target)) {
    m_failure = Outcome::NotCreated;
    return;
  }
  m_replacesOldCopy = kind == platform::EntryKind::RegularFile && roomForBoth;
  platform::Result<platform::UniqueFd> file =
      roomForBoth ? m_directories.directory->createTemporary(kDownloadTemporaryPrefix, m_temporary)
                  : m_directories.directory->openForWriting(m_target, false);
  if (!file) {
    fail(Outcome::NotCreated, file.error());
    return;
  }
  m_file = std::move(*file);
  if (roomForBoth) m_inFlight = platform::TemporaryInFlight(m_directories.directory->fd(), m_temporary);
}

void FetchSink::write(std::string_view contents) {
  const int fd = m_file.get();
  int writeError = 0;
  const auto writeBlock = [this, fd, &writeError](std::string_view block) {
    if (const platform::Result<void> written = platform::writeAll(fd, block); !written) {
      writeError = written.error();
      return false;
    }
    wrote(block.size(), false);
    return true;
  };
  // A hasher that could not take the block fails for lack of memory.
  if (!m_hash.update(contents, writeBlock)) fail(Outcome::NotCreated, writeError != 0 ? writeError : ENOMEM);
}

void FetchSink::writeTail() {
  if (m_tailWritten || !m_opened || m_failure) return;
  m_tailWritten = true;
  if (const platform::Result<void> written = platform::writeAll(m_file.get(), m_hash.pending()); !written) {
    fail(Outcome::NotCreated, written.error());
    return;
  }
  wrote(m_hash.pending().size(), true);
}

void FetchSink::wrote(size_t bytes, bool whole) {
  m_written += bytes;
  // The card writes a long file while the rest arrives, so the flush
  // before its rename does not wait for all of it at once.
  if (whole || m_written - m_writeBackFrom >= kWriteBackStep) {
    platform::startWriteBack(m_file.get(), m_writeBackFrom, m_written - m_writeBackFrom);
    m_writeBackFrom = m_written;
  }
}

FetchSink::Outcome FetchSink::finish(net::Digest& digest) {
  // No contents came: the reply held the marker alone, so nothing was written.
  if (!m_opened) return failed(Outcome::NotCreated, ENODATA);
  writeTail();
  if (m_failure) return *m_failure;
  // The data reaches the card before the name does: a cut after the rename
  // must find the new bytes under it, never a file of holes.
  if (::fsync(m_file.get()) != 0) return failed(Outcome::NotCreated, errno);
  if (!m_file.close()) return failed(Outcome::NotCreated, errno);
  m_hash.finishInto(digest);
  if (!m_temporary.empty()) {
    if (const platform::Result<void> renamed = m_directories.directory->rename(m_temporary, m_target); !renamed) {
      return failed(Outcome::NotCreated, renamed.error());
    }
    m_temporary.clear();
    m_inFlight.release();
  }
  return Outcome::Written;
}

platform::Result<void> FetchSink::syncDirectory() const {
  if (!m_directories.directory) return platform::Failure{m_directories.error};
  return m_directories.directory->sync();
}

void FetchSink::fail(Outcome outcome, int error) {
  if (m_failure) return;
  m_failure = outcome;
  m_failureError = error;
}

FetchSink::Outcome FetchSink::failed(Outcome outcome, int error) {
  fail(outcome, error);
  return *m_failure;
}

platform::Cause FetchSink::failureCause() const {
  const auto path = cardPath(m_cardName);
  // The name as the card would hold it; one that would leave the card as
  // the server sent it.
  const std::string shown = path ? path->native() : m_cardName;
  if (m_failureError == 0) {
    return platform::Cause(shown, platform::utf16ToUtf8(strings::lookup(strings::kCauseNotWritable)));
  }
  return platform::Cause::fileError(shown, m_failureError);
}

}  // namespace update
