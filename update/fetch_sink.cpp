#include "update/fetch_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "update/card_paths.h"
#include "update/program_files.h"
#include "update/temporary_names.h"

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

void FetchSink::expect([[maybe_unused]] std::initializer_list<Stage> stages) const {
  assert(std::find(stages.begin(), stages.end(), m_stage) != stages.end());
}

void FetchSink::removeTemporary() {
  m_file.close();
  // A temporary that cannot be removed carries the run's stamp: the next
  // run's sweep takes it.
  if (!m_temporary.empty() && m_directories.directory) (void)m_directories.directory->remove(m_temporary);
  m_temporary.clear();
  m_inFlight.release();
}

void FetchSink::abandon() {
  expect({Stage::Fresh, Stage::Ready, Stage::Writing, Stage::Whole, Stage::Failed});
  m_stage = Stage::Abandoned;
  removeTemporary();
  m_directories.directory.reset();
  if (m_root) removeMadeDirectories(*m_root, m_directories);
}

void FetchSink::take(std::string_view chunk) {
  expect({Stage::Fresh, Stage::Ready, Stage::Writing, Stage::Failed});
  m_length += chunk.size();
  const size_t markerPart = std::min(chunk.size(), net::kFetchMarkerSize - m_marker.size());
  m_marker.append(chunk.substr(0, markerPart));
  chunk.remove_prefix(markerPart);
  // Anything but the marker means an error page: it is counted, not written.
  if (chunk.empty() || m_marker != net::kFetchMarker) return;
  if (m_stage == Stage::Fresh) startFile();
  if (m_stage == Stage::Ready) startContents();
  if (m_stage == Stage::Writing) write(chunk);
}

std::optional<FetchSink::Outcome> FetchSink::prepare() {
  expect({Stage::Fresh});
  startFile();
  if (m_stage == Stage::Failed) return m_failure;
  return std::nullopt;
}

void FetchSink::startFile() {
  m_stage = Stage::Ready;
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
  // fail only at the rename, after the whole body was fetched. The card
  // gives no reason of its own for it.
  if (kind == platform::EntryKind::Missing && !m_nameTrials.canCreate(m_target)) {
    fail(Outcome::NotCreated, 0);
    return;
  }
  if (!roomForBoth) {
    m_placement = Placement::InPlace;
  } else if (kind == platform::EntryKind::RegularFile) {
    m_placement = Placement::OverCopy;
  }
  platform::Result<platform::UniqueFd> file =
      m_placement == Placement::InPlace
          ? m_directories.directory->openForWriting(m_target, false)
          : m_directories.directory->createTemporary(kDownloadTemporaryPrefix, m_temporary);
  if (!file) {
    fail(Outcome::NotCreated, file.error());
    return;
  }
  m_file = std::move(*file);
  if (m_placement != Placement::InPlace) {
    m_inFlight = platform::TemporaryInFlight(m_directories.directory->fd(), m_temporary);
  }
}

void FetchSink::startContents() {
  m_stage = Stage::Writing;
  // A file written in place is emptied only once its new contents arrive,
  // so an error page leaves it as it was.
  if (m_placement == Placement::InPlace && ::ftruncate(m_file.get(), 0) != 0) fail(Outcome::NotCreated, errno);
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
  expect({Stage::Ready, Stage::Writing, Stage::Whole, Stage::Failed});
  // Only contents that are being written have a tail; a second call finds
  // the file whole.
  if (m_stage != Stage::Writing) return;
  m_stage = Stage::Whole;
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
  expect({Stage::Ready, Stage::Writing, Stage::Whole, Stage::Failed});
  // No contents came: the reply held the marker alone, so nothing was written.
  if (m_stage == Stage::Ready) return failed(Outcome::NotCreated, ENODATA);
  writeTail();
  if (m_stage == Stage::Failed) return m_failure;
  // The data reaches the card before the name does: a cut after the rename
  // must find the new bytes under it, never a file of holes.
  if (::fsync(m_file.get()) != 0) return failed(Outcome::NotCreated, errno);
  if (!m_file.close()) return failed(Outcome::NotCreated, errno);
  m_hash.finishInto(digest);
  if (m_placement != Placement::InPlace) {
    if (const platform::Result<void> renamed = m_directories.directory->rename(m_temporary, m_target); !renamed) {
      return failed(Outcome::NotCreated, renamed.error());
    }
    m_temporary.clear();
    m_inFlight.release();
  }
  m_stage = Stage::Placed;
  return Outcome::Written;
}

bool FetchSink::replacesOldCopy() const {
  expect({Stage::Placed});
  return m_placement == Placement::OverCopy;
}

platform::Result<void> FetchSink::syncDirectory() const {
  expect({Stage::Placed});
  return m_directories.directory->sync();
}

void FetchSink::fail(Outcome outcome, int error) {
  if (m_stage == Stage::Failed) return;
  m_stage = Stage::Failed;
  m_failure = outcome;
  m_failureError = error;
}

FetchSink::Outcome FetchSink::failed(Outcome outcome, int error) {
  fail(outcome, error);
  return m_failure;
}

platform::Cause FetchSink::failureCause() const {
  expect({Stage::Failed});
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
