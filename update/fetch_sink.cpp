#include "update/fetch_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "update/card_paths.h"
#include "update/file_digest.h"
#include "update/program_files.h"
#include "update/temporary_names.h"

namespace update {
FetchSink::FetchSink(const platform::CardDirectory* root, const Listed& listed, const FreeSpace& freeSpace,
                     PipelinedMd5& hash, NameTrials& nameTrials, KeptDownloads* kept)
    : m_root(root),
      m_cardName(listed.cardName),
      m_listedSize(listed.size),
      m_listedDigest(listed.digest),
      m_freeSpace(freeSpace),
      m_kept(kept),
      m_hasher(hash),
      m_hash(std::in_place, hash),
      m_nameTrials(nameTrials) {}

FetchSink::~FetchSink() { keepOrRemoveTemporary(); }

void FetchSink::expect([[maybe_unused]] std::initializer_list<Stage> stages) const {
  assert(std::find(stages.begin(), stages.end(), m_stage) != stages.end());
}

void FetchSink::removeTemporary() {
  // Forgotten before the file closes: a signal must never flush a number
  // the system has given another file since.
  m_inFlight.release();
  m_file.close();
  // A temporary that cannot be removed carries the run's stamp: the next
  // run's sweep takes it.
  if (!m_temporary.empty() && m_directories.directory) (void)m_directories.directory->remove(m_temporary);
  m_temporary.clear();
}

void FetchSink::keepOrRemoveTemporary() {
  const bool holdsFetched = (m_stage == Stage::Ready || m_stage == Stage::Writing || m_stage == Stage::Whole) &&
                            m_file && !m_temporary.empty() && m_kept;
  if (holdsFetched) {
    m_inFlight.release();
    // The hasher's unwritten tail is written first, so that all that came
    // is kept; the record of what is kept is the name, given only once the
    // bytes are on the card. More than the list's size is not the listed
    // file.
    struct stat status {};
    const std::string_view tail = m_stage == Stage::Whole ? std::string_view() : m_hash->pending();
    if (platform::writeAll(m_file.get(), tail).ok() && ::fsync(m_file.get()) == 0 &&
        ::fstat(m_file.get(), &status) == 0 && status.st_size > 0 &&
        static_cast<uint64_t>(status.st_size) <= m_listedSize) {
      const std::string kept = platform::keptTemporaryName(m_temporary, static_cast<uint64_t>(status.st_size));
      if (m_directories.directory->rename(m_temporary, kept).ok()) {
        m_temporary.clear();
        m_file.close();
        m_kept->leftOneBehind();
        return;
      }
    }
  }
  removeTemporary();
}

void FetchSink::discard() {
  expect({Stage::Ready, Stage::Writing, Stage::Whole, Stage::Failed});
  removeTemporary();
  m_stage = Stage::Abandoned;
}

void FetchSink::abandon() {
  expect({Stage::Fresh, Stage::Ready, Stage::Writing, Stage::Whole, Stage::Failed});
  keepOrRemoveTemporary();
  m_stage = Stage::Abandoned;
  m_directories.directory.reset();
  if (m_root) removeMadeDirectories(*m_root, m_directories);
}

void FetchSink::take(std::string_view chunk) {
  expect({Stage::Fresh, Stage::Ready, Stage::Writing, Stage::Failed});
  m_length += chunk.size();
  net::takeFetchMarker(m_marker, chunk);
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
  // A name the card cannot hold (exFAT refuses :*?"<>| among others) would
  // fail only at the rename, after the whole body was fetched. The card
  // gives no reason of its own for it.
  if (kind == platform::EntryKind::Missing && !m_nameTrials.canCreate(m_target)) {
    fail(Outcome::NotCreated, 0);
    return;
  }
  // What an earlier run fetched of the file is on the card already: only
  // the rest needs room.
  std::optional<KeptDownload> kept =
      m_kept ? m_kept->take(*m_directories.directory, m_directories.path, m_listedDigest, m_listedSize) : std::nullopt;
  const std::optional<uint64_t> free =
      kind == platform::EntryKind::RegularFile ? m_freeSpace(*m_directories.directory) : std::nullopt;
  const bool roomForBoth = !free || *free >= m_listedSize - (kept ? kept->usable() : 0);
  if (!roomForBoth) {
    m_placement = Placement::InPlace;
  } else if (kind == platform::EntryKind::RegularFile) {
    m_placement = Placement::OverCopy;
  }
  if (kept && m_placement == Placement::InPlace) (void)m_directories.directory->remove(kept->name);
  if (kept && m_placement != Placement::InPlace && takeUp(*kept)) return;
  platform::Result<platform::UniqueFd> file =
      m_placement == Placement::InPlace
          ? m_directories.directory->openForWriting(m_target, false)
          : m_directories.directory->createTemporary(kDownloadTemporaryPrefix, m_temporary,
                                                     downloadBindingSuffix(m_listedDigest, m_listedSize));
  if (!file) {
    fail(Outcome::NotCreated, file.error());
    return;
  }
  m_file = std::move(*file);
  if (m_placement != Placement::InPlace) {
    m_inFlight = platform::TemporaryInFlight(m_directories.directory->fd(), m_temporary, m_file.get());
  }
}

bool FetchSink::takeUp(const KeptDownload& found) {
  const platform::CardDirectory& folder = *m_directories.directory;
  // Under a name of this run's stamp, so that a cut now leaves it to the
  // next run's walk like any temporary of this run.
  const platform::Result<std::string> name =
      folder.freshTemporaryName(kDownloadTemporaryPrefix, downloadBindingSuffix(m_listedDigest, m_listedSize));
  if (!name || !folder.rename(found.name, *name)) {
    (void)folder.remove(found.name);
    return false;
  }
  m_temporary = *name;
  platform::Result<platform::UniqueFd> file = folder.openForWriting(m_temporary, false);
  if (!file) {
    removeTemporary();
    return false;
  }
  m_file = std::move(*file);
  m_inFlight = platform::TemporaryInFlight(folder.fd(), m_temporary, m_file.get());
  // An empty one holds nothing to take up.
  const bool takenUp =
      found.usable() > 0 && (found.usable() == m_listedSize ? adoptWhole() : resumePart(found.usable()));
  if (!takenUp) removeTemporary();
  return takenUp;
}

bool FetchSink::adoptWhole() {
  const platform::Result<platform::UniqueFd> reading = m_directories.directory->openForReading(m_temporary);
  const std::optional<net::Digest> digest = reading ? md5OfDescriptor(reading->get()) : std::nullopt;
  // The card is the truth, not the name: bytes the card lost in a cut are
  // fetched again.
  if (digest != m_listedDigest || ::ftruncate(m_file.get(), static_cast<off_t>(m_listedSize)) != 0) return false;
  m_resumeFrom = m_listedSize;
  m_written = m_listedSize;
  m_stage = Stage::Whole;
  return true;
}

bool FetchSink::resumePart(uint64_t usable) {
  // What a name says was flushed is all that is trusted; more may be bytes
  // the card never got.
  if (usable == 0 || ::ftruncate(m_file.get(), static_cast<off_t>(usable)) != 0) return false;
  const platform::Result<platform::UniqueFd> reading = m_directories.directory->openForReading(m_temporary);
  if (!reading) return false;
  // The kept bytes go through the hasher as read from the card, so that the
  // MD5 checked before the rename is that of the file as it will be.
  std::string block(PipelinedMd5::kBlockSize, '\0');
  for (uint64_t hashed = 0; hashed < usable;) {
    const ssize_t got = ::read(reading->get(), block.data(), std::min<uint64_t>(block.size(), usable - hashed));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !m_hash->update(std::string_view(block.data(), static_cast<size_t>(got)))) return false;
    hashed += static_cast<uint64_t>(got);
  }
  // The hasher holds the last part of a block unwritten, as it holds what
  // arrives: the file ends before it, and it is written with the rest.
  const uint64_t onFile = usable - m_hash->pending().size();
  if (::ftruncate(m_file.get(), static_cast<off_t>(onFile)) != 0 ||
      ::lseek(m_file.get(), static_cast<off_t>(onFile), SEEK_SET) < 0) {
    return false;
  }
  m_resumeFrom = usable;
  m_written = onFile;
  m_writeBackFrom = onFile;
  return true;
}

void FetchSink::startReply(long status) { m_status = status; }

void FetchSink::restart() {
  m_hash->discard();
  m_hash.emplace(m_hasher);
  m_resumeFrom = 0;
  m_written = 0;
  m_writeBackFrom = 0;
  if (::ftruncate(m_file.get(), 0) != 0 || ::lseek(m_file.get(), 0, SEEK_SET) < 0) fail(Outcome::NotCreated, errno);
}

uint64_t FetchSink::fileLength() const {
  const uint64_t contents = m_length > net::kFetchMarkerSize ? m_length - net::kFetchMarkerSize : 0;
  return m_resumeFrom + contents;
}

void FetchSink::startContents() {
  m_stage = Stage::Writing;
  // Only a partial reply continues the kept bytes; a server that sends the
  // whole file sends it from its start.
  if (m_resumeFrom > 0 && m_status != 206) restart();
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
  if (!m_hash->update(contents, writeBlock)) fail(Outcome::NotCreated, writeError != 0 ? writeError : ENOMEM);
}

void FetchSink::writeTail() {
  expect({Stage::Ready, Stage::Writing, Stage::Whole, Stage::Failed});
  // Only contents that are being written have a tail; a second call finds
  // the file whole.
  if (m_stage != Stage::Writing) return;
  m_stage = Stage::Whole;
  if (const platform::Result<void> written = platform::writeAll(m_file.get(), m_hash->pending()); !written) {
    fail(Outcome::NotCreated, written.error());
    return;
  }
  wrote(m_hash->pending().size(), true);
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
  // From here on a signal removes the temporary: it is whole, and its
  // descriptor is about to close.
  if (m_placement != Placement::InPlace) {
    m_inFlight = platform::TemporaryInFlight(m_directories.directory->fd(), m_temporary);
  }
  if (!m_file.close()) return failed(Outcome::NotCreated, errno);
  if (adopted()) {
    digest = m_listedDigest;
  } else if (m_resumeFrom > 0) {
    // Bytes of two runs make one file only if it is the listed one; the
    // check waits for the hasher, as a file taken up is rare.
    net::Digest own{};
    m_hash->finishInto(own);
    if (!m_hasher.wait()) return failed(Outcome::NotCreated, ENOMEM);
    if (own != m_listedDigest) return failed(Outcome::Mismatch, 0);
    digest = own;
  } else {
    m_hash->finishInto(digest);
  }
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
