/*
 * Checks that an exit code is cut to its low eight bits, and that a fatal exit ends as its status,
 * with console output kept.
 */
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/fatal.h"

TEST(RunExitTest, StatusIsLowEightBits) {
  EXPECT_EQ(exitStatus(0), 0);
  EXPECT_EQ(exitStatus(1), 1);
  EXPECT_EQ(exitStatus(-1), 255);
  EXPECT_EQ(exitStatus(-2), 254);
}

TEST(RunExitTest, FatalPathIsCaughtWithItsMessage) {
  ConsoleCapture cap;
  int status = runProgram([] {
    conPrintf("\nboom");
    fatalExit(-1);
    return 0;
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(cap.out, "\nboom");
}
