/*
 * Checks that advancing the load generation from 0x7FFFFFFF gives 0, then 1.
 */
#include <gtest/gtest.h>

#include "module/load_state.h"

TEST(LoadGeneration, WrapsToZeroNeverNegative) {
  orlin::loadGeneration = 0x7FFFFFFF;
  EXPECT_EQ(orlin::advanceLoadGeneration(), 0);
  EXPECT_EQ(orlin::advanceLoadGeneration(), 1);
  EXPECT_EQ(orlin::loadGeneration.load(), 1);
}
