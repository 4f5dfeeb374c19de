/*
 * Copies the volume-preservation settings when the metric is cloned and computes its penalties.
 * GetRefVolumePenalty scores the ratio of two volumes, and ComputeRefVolume integrates a ref
 * volume image over a grid of world points mapped through a transform. ComputeTestVolumePenalty
 * walks the same kind of grid, keeps the points where the given image is non-zero, and scores
 * there the Jacobian determinant of one or two chained transforms with GetTestVolumePenalty. Both
 * grids come from ForEachWorldPosition, stepping by m_fSamplingSpacing over m_iDimension axes.
 */
#include "metric/mevMetricMIConstraint.h"

#include <cmath>

#include "image/mevMatrixArray.h"
#include "modeling/mevLinearSampler.h"
#include "transform/mevTransformBase.h"

mevMetricBase* mevMetricMIConstraint::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricMIConstraint;
  auto* constraint = dynamic_cast<mevMetricMIConstraint*>(dst);
  // A destination of another metric type gets only the MI clone; the image and object pointers
  // below are copied as pointers, so the clone shares them.
  if (!constraint)
    return mevMetricMI::CloneTo(dst);
  CopyMITo(constraint);
  constraint->m_fRefVolumeWeight = m_fRefVolumeWeight;
  constraint->m_fRefVolumeTolerance = m_fRefVolumeTolerance;
  constraint->m_fConstraintSettingA = m_fConstraintSettingA;
  constraint->m_fConstraintSettingB = m_fConstraintSettingB;
  constraint->m_pRefVolumeImage = m_pRefVolumeImage;
  constraint->m_fTestVolumeWeight = m_fTestVolumeWeight;
  constraint->m_fTestVolumeTolerance = m_fTestVolumeTolerance;
  constraint->m_pConstraintObject = m_pConstraintObject;
  constraint->m_fConstraintSettingC = m_fConstraintSettingC;
  constraint->m_pTestVolumeImage = m_pTestVolumeImage;
  return dst;
}

double mevMetricMIConstraint::GetRefVolumePenalty(double a, double b) const
{
  // r counts the tolerances by which the larger volume exceeds the smaller one; the penalty is
  // zero up to one tolerance, linear up to two, then quadratic. With a = 1.02, b = 1 and tolerance
  // 0.0083, r is about 2.41 and the penalty about -1.99.
  const double r = ((a > b ? a / b : b / a) - 1.0) / m_fRefVolumeTolerance;
  if (r <= 1.0)
    return 0.0;
  if (r < 2.0)
    return -(r - 1.0);
  return -(r - 1.0) * (r - 1.0);
}

double mevMetricMIConstraint::GetTestVolumePenalty(float j) const
{
  // exp(|log j|) is the larger of j and 1/j, so a shrink to half and a doubling both give a = 1.
  const double a = std::exp(std::fabs(std::log(static_cast<double>(j)))) - 1.0;
  const double b = m_fTestVolumeTolerance;
  if (b > a)
    return 0.0;
  if (a < 2.0 * b)
    return -(a / b);
  return -(a * a / (b * b));
}

namespace {

// Visits world positions from the lower to the upper corner (inclusive),
// stepping by `step`, x fastest.
template <class Visit>
void ForEachWorldPosition(const float from[4], const float to[4], const float step[4], int dimension, Visit visit)
{
  // Axes at or above the dimension are pinned to the lower corner, so only the used axes are
  // walked.
  const float last[4] = {to[0], dimension > 1 ? to[1] : from[1], dimension > 2 ? to[2] : from[2],
                         dimension > 3 ? to[3] : from[3]};
  for (float t = from[3]; t <= last[3]; t += step[3])
    for (float z = from[2]; z <= last[2]; z += step[2])
      for (float y = from[1]; y <= last[1]; y += step[1])
        for (float x = from[0]; x <= last[0]; x += step[0])
          visit(x, y, z, t);
}

float LinearValueAtWorld(const mevImageDataT<short>& image, const float world[4])
{
  float g[4] = {world[0], world[1], world[2], world[3]};
  image.WorldToImage(g);
  return mevLinearSampler<short>(image).ValueClamped(g[0], g[1], g[2], g[3]);
}

}  // namespace

double mevMetricMIConstraint::ComputeRefVolume(const mevTransformBase* t, float fromX, float toX, float fromY,
                                               float toY, float fromZ, float toZ, float fromT, float toT) const
{
  if (!m_pRefVolumeImage || m_pRefVolumeImage->IsEmpty())
    return 0.0;
  const float from[4] = {fromX, fromY, fromZ, fromT}, to[4] = {toX, toY, toZ, toT};
  double sum = 0.0;
  ForEachWorldPosition(from, to, m_fSamplingSpacing, m_iDimension, [&](float x, float y, float z, float tt) {
    float world[4] = {x, y, z, tt}, mapped[4] = {x, y, z, tt};
    if (t)
      t->TransformWorldToWorld(world, mapped);
    sum += LinearValueAtWorld(*m_pRefVolumeImage, mapped);
  });
  // Each grid point stands for one cell whose volume is the product of the used spacings, e.g. 8
  // for a 2 x 2 x 2 step.
  double volume = 1.0;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    volume *= m_fSamplingSpacing[i];
  return sum * volume;
}

double mevMetricMIConstraint::ComputeTestVolumePenalty(float& count, const mevTransformBase* t1,
                                                       const mevTransformBase* t2, const mevImageDataT<short>* image,
                                                       float fromX, float toX, float fromY, float toY, float fromZ,
                                                       float toZ, float fromT, float toT) const
{
  count = 0.0f;
  if (!image || image->IsEmpty())
    return 0.0;
  const float from[4] = {fromX, fromY, fromZ, fromT}, to[4] = {toX, toY, toZ, toT};
  double sum = 0.0;
  ForEachWorldPosition(from, to, m_fSamplingSpacing, m_iDimension, [&](float x, float y, float z, float tt) {
    const float world[4] = {x, y, z, tt};
    // Zero image points act as outside the mask: they add no penalty and do not raise count, so
    // count holds the number of scored points.
    if (LinearValueAtWorld(*image, world) == 0.0f)
      return;
    float j = 1.0f, J[16];
    float mapped[4] = {x, y, z, tt};
    if (t1) {
      t1->GetJacobianMatrix(world, J);
      j = GetDeterminant3(J, 4);
      t1->TransformWorldToWorld(world, mapped);
    }
    // The second transform is evaluated at the point the first one maps to, so the product is the
    // determinant of the composed map.
    if (t2) {
      t2->GetJacobianMatrix(mapped, J);
      j *= GetDeterminant3(J, 4);
    }
    sum += GetTestVolumePenalty(j);
    count += 1.0f;
  });
  return sum;
}
