#ifndef RAZOZO_TESTS_MODELING_AVX2ONLYTEST_H
#define RAZOZO_TESTS_MODELING_AVX2ONLYTEST_H

#include <gtest/gtest.h>

#include "base/mevProcessor.h"

// A fixture for tests that compare an AVX2 build with its portable one:
// they skip, saying why, on a processor without AVX2.
class AVX2OnlyTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!ProcessorHasAVX2())
      GTEST_SKIP() << "the processor has no AVX2";
  }
};

#endif
