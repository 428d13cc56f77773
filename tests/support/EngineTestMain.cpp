// The main of the test programs that run the engine in their own process:
// the process is set up as every program's main sets it up.
#include <gtest/gtest.h>

#include "tarvik/Process.h"

int main(int argc, char** argv) {
  tarvik::PrepareProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
