#pragma once
// Replacing a small record file so that an interrupted run leaves either the
// old file or the new one, never a truncated one; and the temporary files
// that such a replacement, or a download, is written to first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

// A temporary file being written, known until it is renamed or removed, so
// that a process ended by a signal or the person can remove it first. The
// directory descriptor must stay open while the registration lives.
class TemporaryInFlight {
 public:
  TemporaryInFlight() = default;
  TemporaryInFlight(int directoryFd, const std::string& name);
  // A download a later run may resume: a signal flushes it and keeps it
  // under keptTemporaryName() instead of removing it. `fileFd` must stay
  // open while the registration lives.
  TemporaryInFlight(int directoryFd, const std::string& name, int fileFd);
  ~TemporaryInFlight() { release(); }
  TemporaryInFlight(TemporaryInFlight&& other) noexcept : m_slot(std::exchange(other.m_slot, -1)) {}
  TemporaryInFlight& operator=(TemporaryInFlight&& other) noexcept;
  TemporaryInFlight(const TemporaryInFlight&) = delete;
  TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;
  // Forgets the file: it was renamed into place or removed.
  void release();

 private:
  int m_slot = -1;
};

// The name a stopped download's temporary is kept under: its own name, '-'
// and the bytes it holds, so that a later run knows how far to trust it.
std::string keptTemporaryName(std::string_view name, uint64_t bytes);

// Removes every temporary in flight (or keeps it, see above). Async-signal-safe: a signal handler may
// call it just before the process ends.
void removeTemporariesInFlight();

// SIGINT and SIGTERM remove the temporaries in flight, then end the process
// as the signal would have.
void removeTemporariesOnTerminatingSignals();

// A new version of a file written piece by piece into a temporary file beside
// it. Nothing changes at the file until commit() renames the finished
// temporary over it; a writer dropped before that removes its temporary.
class AtomicFileWriter {
 public:
  // The file named by a path; its folder is reached the ordinary way, as the
  // person or the program chose it. A failure when the temporary file cannot
  // be created, for instance because the folder does not exist.
  static Result<AtomicFileWriter> open(const std::filesystem::path& target);
  // `name` in the directory `directoryFd` (kept open by a duplicate).
  static Result<AtomicFileWriter> open(int directoryFd, std::string_view name);
  ~AtomicFileWriter();
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Gives the new file the permission bits of the regular file it replaces;
  // a new name keeps what the umask gave it.
  void keepTargetMode();
  Result<void> write(std::string_view bytes);
  // Flushes the file to the card, renames it over the target and flushes the
  // folder, so that the new name survives a cut. Once called, the writer is
  // done with, whatever the answer.
  Result<void> commit();
  // Removes the temporary file now; the target stays as it was.
  void discard();

 private:
  AtomicFileWriter(UniqueFd directory, std::string_view name);
  Result<void> create();
  bool isOpen() const { return static_cast<bool>(m_file); }

  UniqueFd m_directory;
  std::string m_name;
  std::string m_temporary;
  UniqueFd m_file;
  TemporaryInFlight m_inFlight;
};

// The prefix of the temporary file that replaces `name`: "." + name + ".",
// followed by six random characters.
std::string temporaryPrefixFor(std::string_view name);

// Writes the bytes to a temporary file beside `target`, flushes it to the
// card and renames it over `target`. A failure, with `target` untouched and
// no temporary left behind, when any step fails.
Result<void> replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The random part of a temporary's name: this many letters or digits.
inline constexpr size_t kRandomLetters = 6;
// Appends that many; false when the system gives no random bytes.
bool appendRandomLetters(std::string& text);

// Every temporary made from now on by the two functions below is named
// `prefix`, `stamp` and the random letters; an empty stamp ends that. A run
// marks its temporaries so, so that a later run takes for leftovers only
// what a run of this program made.
void setTemporaryStamp(std::string_view stamp);

// A new empty file in the directory `directoryFd`, named `prefix`, the stamp,
// six random characters and `suffix`, created exclusively (so never through
// a link); its name goes to `name`.
Result<UniqueFd> createTemporaryFile(int directoryFd, std::string_view prefix, std::string& name,
                                     std::string_view suffix = {});
// A name of that form not yet on the card in `directoryFd`, for a file
// that is renamed to it.
Result<std::string> freshTemporaryName(int directoryFd, std::string_view prefix, std::string_view suffix);
// The same for a folder.
Result<void> createTemporaryDirectory(int directoryFd, std::string_view prefix, std::string& name);

// Writes all bytes; the first failed write's reason.
Result<void> writeAll(int fd, std::string_view bytes);

// Asks the system to begin writing `length` bytes from `offset` of `fd` to
// the device now, without waiting for them, so that a flush at the end of a
// long file waits for its last part only. A hint: where the file system has
// no such thing, nothing happens.
void startWriteBack(int fd, uint64_t offset, uint64_t length);

// replaceFileAtomically() for `name` in the directory `directoryFd`, for
// callers that reached the directory through the card walk.
Result<void> replaceFileAt(int directoryFd, std::string_view name, std::string_view bytes);

}  // namespace platform
