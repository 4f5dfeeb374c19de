/*
 * Holds one table entry per transformation kind and answers lookups on it: by kind number, by
 * option word (linear kinds only), and three flag queries that all go through the number lookup. A
 * number with no entry, such as 4, gives null from the lookups and false from the queries.
 */
#include "transform/mevTransformKind.h"

namespace {

using K = mevTransformKind;

// The messages keep their long-standing spelling.
const mevTransformKindInfo kKinds[] = {
    {K::kRigid, "-rig", false, false, true, "rigid transformation registration \n"},
    {K::kScaling, "-scale", true, false, true, "rigid plus scaling transforamtion registration \n"},
    {K::kAffine, "-aff", true, true, true, "fully affine transforamtion registration \n"},
    {K::kSkew, "-skew", false, true, true, "rigid plus skew transforamtion registration \n"},
    {K::kDeformation, "-ffd", false, false, false,
     "This is only for affine registration, please use mevffd for FFD registration\n"},
    {K::kLocalAffine, "-localaffines", false, false, false,
     "This is only for affine registration, please use mevlarm for LARM (locally affine) registration\n"},
};

}  // namespace

const mevTransformKindInfo* FindTransformKind(int value)
{
  // A linear scan of the six entries; each kind number appears once, so the first match is the
  // only one.
  for (const mevTransformKindInfo& info : kKinds)
    if (KindValue(info.kind) == value)
      return &info;
  return nullptr;
}

const mevTransformKindInfo* FindLinearKindWord(const std::string& word)
{
  // Only linear entries can match, so "-ffd" and "-localaffines" answer null although their words
  // are in the table.
  for (const mevTransformKindInfo& info : kKinds)
    if (info.linear && word == info.word)
      return &info;
  return nullptr;
}

bool IsLinearKind(int value)
{
  const mevTransformKindInfo* info = FindTransformKind(value);
  return info && info->linear;
}

bool KindMovesScaling(int value)
{
  const mevTransformKindInfo* info = FindTransformKind(value);
  return info && info->movesScaling;
}

bool KindMovesSkew(int value)
{
  const mevTransformKindInfo* info = FindTransformKind(value);
  return info && info->movesSkew;
}
