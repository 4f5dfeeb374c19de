#ifndef RAZOZO_TRANSFORM_MEVTRANSFORMAFFINEUNITS_H
#define RAZOZO_TRANSFORM_MEVTRANSFORMAFFINEUNITS_H

// Angle units and the parameter groups of mevTransformAffine, shared by its
// source files.

namespace mevAffineUnits {

// pi is deliberately 3.14159 in single precision: every stored .AFF file
// and every recorded result relies on this exact conversion.
inline constexpr float kDegreesToRadians = 0.017453278435601127f;
inline constexpr double kRadiansToDegrees = 57.29582574928754;
inline constexpr double kSkewRadiansToDegrees = 180.0 / 3.141590118408203;

inline constexpr int kGroupSize = 4;
inline constexpr int kTranslation = 0, kRotation = 4, kScaling = 8, kCentre = 12, kSkew = 16;

}  // namespace mevAffineUnits

#endif
