#ifndef RAZOZO_TRANSFORM_MEVTRANSFORMKIND_H
#define RAZOZO_TRANSFORM_MEVTRANSFORMKIND_H

// The transformation kinds a run may ask for, by name. The values are the
// numbers the run settings, the .AFF files and long-standing scripts use
// (`iTransType`), so they stay as they are and can be searched for; every
// test of a kind reads this header instead of comparing bare numbers.

#include <string>

enum class mevTransformKind : int
{
  kRigid = 0,
  kScaling = 1,  // rigid plus scaling
  kAffine = 2,   // 12 degrees of freedom
  kDeformation = 3,
  kSkew = 5,  // rigid plus skew
  kLocalAffine = 10,
};

struct mevTransformKindInfo
{
  mevTransformKind kind;
  // The option that selects the kind.
  const char* word;
  // What a level of this kind moves beside rotation and translation.
  bool movesScaling;
  bool movesSkew;
  // True for the kinds this program registers (a global linear map).
  bool linear;
  // The success line of a level's set-up, or, for the kinds refused here,
  // the set-up's error line (both as users have always seen them).
  const char* message;
};

// The entry of a kind number, or null for a number that is no kind.
const mevTransformKindInfo* FindTransformKind(int value);

// The kind selected by an option word ("-rig", "-scale", "-aff", "-skew"),
// or null.
const mevTransformKindInfo* FindLinearKindWord(const std::string& word);

// The number of a kind, as the run settings hold it.
constexpr int KindValue(mevTransformKind kind)
{
  return static_cast<int>(kind);
}

constexpr bool IsKind(int value, mevTransformKind kind)
{
  return value == KindValue(kind);
}

// True for the global linear kinds (rigid, scaling, skew, affine).
bool IsLinearKind(int value);

// The parameters a level of the kind moves beside rotation and translation.
bool KindMovesScaling(int value);
bool KindMovesSkew(int value);

#endif
