#include "transform/mevTransformKind.h"

#include <gtest/gtest.h>

namespace {

// What each option word selects and moves; the numbers are those of the
// .AFF files and run settings, so a renumbering shows here.
TEST(TransformKind, WordsSelectKindsAndWhatTheyMove)
{
  const struct
  {
    const char* word;
    int value;
    bool scaling, skew;
  } cases[] = {{"-rig", 0, false, false}, {"-scale", 1, true, false}, {"-aff", 2, true, true}, {"-skew", 5, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const mevTransformKindInfo* info = FindLinearKindWord(c.word);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(KindValue(info->kind), c.value);
    EXPECT_TRUE(IsLinearKind(c.value));
    EXPECT_EQ(KindMovesScaling(c.value), c.scaling);
    EXPECT_EQ(KindMovesSkew(c.value), c.skew);
  }
}

TEST(TransformKind, RefusedAndUnknownKinds)
{
  for (const int refused : {3, 10}) {
    ASSERT_NE(FindTransformKind(refused), nullptr);
    EXPECT_FALSE(IsLinearKind(refused));
  }
  for (const int unknown : {-1, 4, 6, 11})
    EXPECT_EQ(FindTransformKind(unknown), nullptr);
  // Deformation words are not linear kinds, nor are near misses.
  EXPECT_EQ(FindLinearKindWord("-ffd"), nullptr);
  EXPECT_EQ(FindLinearKindWord("-Rig"), nullptr);
}

}  // namespace
