// The main of the Qt shell tests: one QApplication for all cases. The tests
// run on the platform their ENVIRONMENT names (offscreen); listing the cases
// needs no display, so no application is made for it.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
