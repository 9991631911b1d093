#include "update/fetch_sink.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_card.h"

namespace {

// A sink called out of its order is the program's fault: it stops on an
// assertion before it can touch the card. A sink taken through its order
// puts the file in place.
TEST(FetchSinkStages, ACallOutOfOrderFailsAnAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempCard card;
  const auto root = platform::CardDirectory::root();
  ASSERT_TRUE(root);
  const update::FreeSpace freeSpace = &platform::CardDirectory::freeBytes;
  update::PipelinedMd5 hash;
  update::NameTrials trials(&*root);
  update::FetchSink sink(&*root, {"maps\\a.map", 4, {}}, freeSpace, hash, trials, nullptr);
  net::Digest digest{};

  EXPECT_DEATH((void)sink.finish(digest), "") << "finish before prepare";
  ASSERT_FALSE(sink.prepare());
  EXPECT_DEATH((void)sink.prepare(), "") << "prepared twice";
  EXPECT_DEATH((void)sink.replacesOldCopy(), "") << "asked before it was placed";
  EXPECT_DEATH((void)sink.failureCause(), "") << "a cause without a failure";
  sink.take(std::string(net::kFetchMarker) + "data");
  sink.writeTail();
  EXPECT_DEATH(sink.take("more"), "") << "contents after the tail";
  ASSERT_EQ(sink.finish(digest), update::FetchSink::Outcome::Written);
  EXPECT_DEATH(sink.abandon(), "") << "a placed file abandoned";
  EXPECT_EQ(card.read("maps/a.map"), "data");
#endif
}

}  // namespace
