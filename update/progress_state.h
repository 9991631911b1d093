#pragma once
// What a worker shares with the window: the running status text and two
// counters, handed over under the handshake flag. The worker sets the flag,
// posts WM_PROGRESS and waits; the window copies the text, then clears the
// flag. So the text is never written while the window reads it, without a lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_messages.h"

namespace update {

constexpr uint32_t WM_JOB_FINISHED = platform::WM_USER + 1;      // 0x0501
constexpr uint32_t WM_PROGRESS = platform::WM_USER + 2;          // 0x0502
constexpr uint32_t WM_RESTART_OR_CLOSE = platform::WM_USER + 3;  // 0x0503

struct ProgressState {
  std::u16string statusText;  // written by the worker only while handshake is clear
  std::atomic<int32_t> current{0};
  std::atomic<int32_t> total{0};
  // The file being fetched: the bytes of it that arrived and its listed
  // size; a size of 0 when no file is on its way.
  std::atomic<uint64_t> fileBytes{0};
  std::atomic<uint64_t> fileSize{0};
  // Of those bytes, the ones the network carried; the card held the rest.
  std::atomic<uint64_t> fileFetched{0};
  std::atomic<bool> handshake{false};
  // Counts the times a flow replaced the text instead of adding to it, so
  // that a reader who keeps only the length it has taken knows when to take
  // the text whole again.
  std::atomic<uint32_t> textRevision{0};

  // The listed sizes of the run's files, summed in list order: entry i
  // starts at runStarts[i] bytes into the run and the run ends at the last
  // value. Empty when no list is being run. Set once per list by the worker
  // and read by whoever shows the run, so it changes hands whole.
  void setListSizes(const std::vector<uint64_t>& sizes);
  std::shared_ptr<const std::vector<uint64_t>> runStarts() const;

 private:
  mutable std::mutex m_runStartsMutex;
  std::shared_ptr<const std::vector<uint64_t>> m_runStarts;
};

// The one instance of the process.
ProgressState& progressState();

// Worker side, while the handshake flag is clear: a new text in place of the
// old one.
void replaceStatusText(std::u16string text);

// Worker side: sets the handshake flag, posts WM_PROGRESS and waits until the
// window has taken its copy and cleared the flag.
void reportProgress(platform::WindowHandle window);
// The same in two halves, for a worker with something to do meanwhile.
void beginProgressReport(platform::WindowHandle window);
void awaitProgressTaken(platform::WindowHandle window);

// A download's progress as the window shows it, for
// net::HttpRequest::enableProgressHook: the counters in KiB and a WM_PROGRESS
// without the handshake, since the status text does not change.
std::function<void(int32_t totalKib, int32_t currentKib)> downloadProgressTo(platform::WindowHandle window);

// A file fetch's progress, for net::HttpRequest::setByteProgressHook: its
// bytes against `listedSize` and a WM_PROGRESS without the handshake when the
// share moved by a thousandth or half a second passed, so that a large file
// is seen moving without a message for each piece that arrives. The reply's
// two-byte marker is not the file's.
// `held`: the bytes of the file the card holds already, which the reply
// continues.
std::function<void(uint64_t totalBytes, uint64_t currentBytes)> fileProgressTo(platform::WindowHandle window,
                                                                               uint64_t listedSize, uint64_t held = 0);
// Worker side: a file the card held some of is whole, `fetched` of its
// `size` bytes carried by the network; shown with the next report.
void showFileTaken(uint64_t size, uint64_t fetched);
// Worker side: no file is on its way any more.
void endFileProgress();

// Window side, on WM_PROGRESS: the caller copies what it needs, then calls this.
void acknowledgeProgress();

}  // namespace update
