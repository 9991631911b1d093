// GUI tests run real widgets on Qt's offscreen platform unless told otherwise.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Read before gtest takes its own flags out of the arguments.
  bool deathTestChild = false;
  for (int i = 1; i < argc; ++i) deathTestChild |= std::strstr(argv[i], "internal_run_death_test") != nullptr;

  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The program ends itself with quick_exit when its window closes under a
  // running worker. Outside a death test that must never pass for success.
  if (!deathTestChild) std::at_quick_exit([] { std::_Exit(97); });

  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
