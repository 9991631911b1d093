#include "update/card_flusher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"

namespace {

// Flushed files give 0 and one that cannot be flushed its errno, each to its
// own caller; the wake-up comes once for each file; the descriptors handed
// over may be closed at once; and the flusher's end waits for what it holds.
TEST(CardFlusher, EachFileGetsItsOwnResultAndAWakeUp) {
  testing_support::TempFolder folder("meridax-flusher");
  const auto root = platform::CardDirectory::open(folder.root());
  ASSERT_TRUE(root);
  std::atomic<int> wakeUps = 0;
  std::vector<std::future<int>> results;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  {
    update::CardFlusher flusher(&*root, [&wakeUps] { wakeUps.fetch_add(1); });
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      folder.write(name, "bytes");
      const platform::UniqueFd file = root->openForReading(name);
      ASSERT_TRUE(file);
      results.push_back(flusher.flush(file.get()));
    }
    // A pipe takes no flush: fsync() refuses it.
    results.push_back(flusher.flush(pipeEnds[1]));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Not a descriptor at all: nothing is handed over.
    results.push_back(flusher.flush(-1));
  }
  ASSERT_EQ(results.size(), 5u);
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(results[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  EXPECT_EQ(results[0].get(), 0);
  EXPECT_EQ(results[1].get(), 0);
  EXPECT_EQ(results[2].get(), 0);
  EXPECT_EQ(results[3].get(), EINVAL);
  EXPECT_EQ(results[4].get(), EBADF);
  EXPECT_EQ(wakeUps.load(), 4);
}

}  // namespace
