// The parameter vector of mevTransformAffine: the active parameters and
// the arithmetic the optimiser does on them, group by group.
#include "transform/mevTransformAffine.h"

#include <cmath>

#include "transform/mevTransformAffineUnits.h"

using namespace mevAffineUnits;

namespace {

const mevTransformAffine* AsAffine(const mevTransformBase* t)
{
  // A static_cast with no type test: every operand handed to the arithmetic below must be a
  // mevTransformAffine with the same parameter groups.
  return static_cast<const mevTransformAffine*>(t);
}

float ParameterOf(const mevTransformBase* t, int i)
{
  return AsAffine(t)->GetParameterValue(i);
}

}  // namespace

float* mevTransformAffine::ParameterPointer(int i)
{
  // Reuses the const version's index mapping, so both stay in step.
  return const_cast<float*>(static_cast<const mevTransformAffine*>(this)->ParameterPointer(i));
}

const float* mevTransformAffine::ParameterPointer(int i) const
{
  // Indices fall into five groups by the mevAffineUnits constants: 13 gives m_fRotationCenter[1]
  // and 19 gives m_fSkew[3]; anything outside 0..21 gives null.
  if (i < 0 || i >= kNumberOfParameters)
    return nullptr;
  if (i < kRotation)
    return &m_fTranslation[i - kTranslation];
  if (i < kScaling)
    return &m_fRotationAngle[i - kRotation];
  if (i < kCentre)
    return &m_fScaling[i - kScaling];
  if (i < kSkew)
    return &m_fRotationCenter[i - kCentre];
  return &m_fSkew[i - kSkew];
}

int mevTransformAffine::ActiveParameterIndices(int indices[kNumberOfParameters]) const
{
  int count = 0;
  // Example: a 3-D transformation yields 0-2, 4-6, 8-10, 12-14 and 16-21, 18 indices; a 2-D one
  // yields 0, 1, 4, 5, 8, 9, 12, 13, then the in-plane angle 6 and the six skews, 15 in all. At
  // most 22 are written, the array's size.
  const int n = m_iDimension < 0 ? 0 : (m_iDimension > kGroupSize ? kGroupSize : m_iDimension);
  for (int group : {kTranslation, kRotation, kScaling, kCentre})
    for (int i = 0; i < n; ++i)
      indices[count++] = group + i;
  if (m_iDimension == 2)
    indices[count++] = kRotation + 2;
  for (int i = 0; i < 6; ++i)
    indices[count++] = kSkew + i;
  return count;
}

float mevTransformAffine::GetParameterValue(int i) const
{
  const float* p = ParameterPointer(i);
  // An out-of-range index reads as zero rather than failing.
  return p ? *p : 0.0f;
}

bool mevTransformAffine::SetParameterValueNoUpdate(int i, float value)
{
  // No matrix rebuild happens here, so a caller setting several values must call UpdateMatrix
  // afterwards.
  float* p = ParameterPointer(i);
  if (!p)
    return false;
  *p = value;
  return true;
}

bool mevTransformAffine::SetParameterValue(int i, float value)
{
  if (!SetParameterValueNoUpdate(i, value))
    return false;
  UpdateMatrix();
  return true;
}

int mevTransformAffine::GetNumberOfActiveParameters() const
{
  // A fixed count per dimension; dimensions outside 1..4 give zero.
  switch (m_iDimension) {
    case 1: return 2;
    case 2: return 7;
    case 3: return 18;
    case 4: return 20;
    default: return 0;
  }
}

// Every active parameter p becomes update(p, its index); then the matrix is
// rebuilt. The parameter-vector arithmetic below is this loop with one rule.
template <class Update>
bool mevTransformAffine::UpdateActiveParameters(Update update)
{
  // Inactive entries are left untouched, and the matrix is rebuilt once after all writes rather
  // than once per parameter.
  int indices[kNumberOfParameters];
  const int count = ActiveParameterIndices(indices);
  for (int k = 0; k < count; ++k) {
    float* p = ParameterPointer(indices[k]);
    *p = update(*p, indices[k]);
  }
  UpdateMatrix();
  return true;
}

bool mevTransformAffine::SetAllParameters(float value)
{
  // Every entry is set, inactive ones, the centre and the scalings included, with a single matrix
  // rebuild at the end.
  for (int i = 0; i < kNumberOfParameters; ++i)
    SetParameterValueNoUpdate(i, value);
  UpdateMatrix();
  return true;
}

void mevTransformAffine::SetIdentity()
{
  // The rotation centre is kept, so resetting to identity does not move the point later rotations
  // turn about.
  for (int i = 0; i < 4; ++i) {
    m_fScaling[i] = 1.0f;
    m_fRotationAngle[i] = 0.0f;
    m_fTranslation[i] = 0.0f;
  }
  for (float& skew : m_fSkew)
    skew = 0.0f;
  UpdateMatrix();
}

bool mevTransformAffine::Add(const mevTransformBase* a, const mevTransformBase* b)
{
  // The dimension, and with it the active set, is taken from a; b is read at the same indices.
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float, int i) { return ParameterOf(a, i) + ParameterOf(b, i); });
}

bool mevTransformAffine::Add(const mevTransformBase* a)
{
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float p, int i) { return p + ParameterOf(a, i); });
}

bool mevTransformAffine::Subtract(const mevTransformBase* a, const mevTransformBase* b)
{
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float, int i) { return ParameterOf(a, i) - ParameterOf(b, i); });
}

bool mevTransformAffine::Subtract(const mevTransformBase* a)
{
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float p, int i) { return p - ParameterOf(a, i); });
}

bool mevTransformAffine::Multiply(const mevTransformBase* a, float s)
{
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float, int i) { return ParameterOf(a, i) * s; });
}

bool mevTransformAffine::Multiply(float s)
{
  // Keeps this object's own dimension, as AddScaled does.
  return UpdateActiveParameters([&](float p, int) { return p * s; });
}

bool mevTransformAffine::MultiplyElementwise(const mevTransformBase* a, const mevTransformBase* b)
{
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float, int i) { return ParameterOf(a, i) * ParameterOf(b, i); });
}

bool mevTransformAffine::MultiplyElementwise(const mevTransformBase* a)
{
  m_iDimension = a->m_iDimension;
  return UpdateActiveParameters([&](float p, int i) { return p * ParameterOf(a, i); });
}

bool mevTransformAffine::AddScaled(const mevTransformBase* a, float s)
{
  return UpdateActiveParameters([&](float p, int i) { return p + ParameterOf(a, i) * s; });
}

float mevTransformAffine::GetNorm() const
{
  // The norm covers only the active parameters, through DotProduct.
  return std::sqrt(DotProduct(this));
}

float mevTransformAffine::DotProduct(const mevTransformBase* other) const
{
  int indices[kNumberOfParameters];
  const int count = ActiveParameterIndices(indices);
  float sum = 0.0f;
  for (int k = 0; k < count; ++k)
    sum += GetParameterValue(indices[k]) * AsAffine(other)->GetParameterValue(indices[k]);
  return sum;
}

float mevTransformAffine::GetMaxAbsParameter() const
{
  int indices[kNumberOfParameters];
  const int count = ActiveParameterIndices(indices);
  float largest = 0.0f;
  for (int k = 0; k < count; ++k)
    largest = std::fmax(largest, std::fabs(GetParameterValue(indices[k])));
  return largest;
}

int mevTransformAffine::CountParametersAtLeast(float x) const
{
  // Dimensions outside 1..4 count nothing.
  if (m_iDimension < 1 || m_iDimension > 4)
    return 0;
  int indices[kNumberOfParameters];
  const int count = ActiveParameterIndices(indices);
  int atLeast = 0;
  for (int k = 0; k < count; ++k)
    if (GetParameterValue(indices[k]) >= x)
      ++atLeast;
  return atLeast;
}

float mevTransformAffine::Normalise(bool perGroup)
{
  // Whole-vector case: a zero vector returns 0 and is left unchanged; otherwise Multiply divides
  // by the norm and rebuilds the matrix.
  if (!perGroup) {
    const float norm = GetNorm();
    if (norm == 0.0f)
      return 0.0f;
    Multiply(1.0f / norm);
    return norm;
  }
  // Each group is scaled to unit length on its own; the matrices are left
  // alone because a normalised direction is never used as a mapping.
  const int n = m_iDimension < 0 ? 0 : (m_iDimension > kGroupSize ? kGroupSize : m_iDimension);
  float largest = 0.0f;
  // Returns the largest group norm measured before scaling. Example: translation (3, 4) becomes
  // (0.6, 0.8) with norm 5; a zero group stays as it is. In 2-D the rotation group also takes the
  // in-plane angle at index 2.
  auto normaliseGroup = [&](float* values, int count, bool withPlaneAngle) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
      sum += values[i] * values[i];
    if (withPlaneAngle)
      sum += values[2] * values[2];
    const float norm = std::sqrt(sum);
    if (norm > 0.0f) {
      for (int i = 0; i < count; ++i)
        values[i] /= norm;
      if (withPlaneAngle)
        values[2] /= norm;
    }
    largest = std::fmax(largest, norm);
  };
  normaliseGroup(m_fRotationAngle, n, m_iDimension == 2);
  normaliseGroup(m_fTranslation, n, false);
  normaliseGroup(m_fRotationCenter, n, false);
  normaliseGroup(m_fScaling, n, false);
  normaliseGroup(m_fSkew, 6, false);
  return largest;
}
