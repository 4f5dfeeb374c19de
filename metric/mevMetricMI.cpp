/*
 * Mutual information with a semi-local mode layered on mevMetricMIBase. When IsSemiLocal is false,
 * ComputeGlobalPDF and ComputeJointPDFWithMask defer to the base. Otherwise ComputeGlobalPDF
 * resamples test and ref values onto a coarse grid of spacing m_fSemiSpacing over the test ROI,
 * storing them in three owned images that share one geometry. ComputeJointPDFWithMask then builds
 * a table from the grid nodes around the mask's grey centre, weights each node by a distance
 * kernel, and rescales by the spacing ratio. It returns 0 while the semi images are still empty,
 * so ComputeGlobalPDF must run first.
 */
#include "metric/mevMetricMI.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"

mevMetricBase* mevMetricMI::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricMI;
  // When dst is not an MI metric, only what mevMetricMIBase::CloneTo copies is transferred.
  if (auto* mi = dynamic_cast<mevMetricMI*>(dst))
    CopyMITo(mi);
  else
    mevMetricMIBase::CloneTo(dst);
  return dst;
}

void mevMetricMI::CopyMITo(mevMetricMI* dst) const
{
  CopyMIBaseTo(dst);
  dst->m_iMIMode = m_iMIMode;
  dst->m_fLambda = m_fLambda;
  // Spacing is copied only for the active axes, but all three radii are copied.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    dst->m_fSemiSpacing[i] = m_fSemiSpacing[i];
  std::memcpy(dst->m_fSemiRadius, m_fSemiRadius, sizeof(m_fSemiRadius));
  dst->m_iKernelType = m_iKernelType;
}

std::string mevMetricMI::GetMetricType() const
{
  return mevMetricMIBase::GetMetricType() + (m_iMIMode == 3 ? "_SEMI_MI_" : "_MI_");
}

float mevMetricMI::SemiDistanceToWeight(float d) const
{
  const float radius = m_fSemiRadius[0];
  // Nodes at a distance of half the radius or more get zero weight. With the default radius of
  // 1e20, every node lies inside.
  if (radius <= 2.0f * d)
    return 0.0f;
  switch (m_iKernelType) {
    case -1: {
      // Gaussian kernel on x = 6d/r. At the cutoff d = r/2, x = 3 and the weight is exp(−4.5) ≈
      // 0.011.
      const float x = 6.0f * d / radius;
      return std::exp(-0.5f * x * x);
    }
    case 0:
      return 1.0f;
    case 3: {
      // Cubic B-spline kernel on x = 4d/r. At d = r/8, x = 0.5 and the weight is 0.0625 − 0.25 +
      // 0.667 ≈ 0.479. At d = r/4 both branches give 1/6.
      const float x = std::fabs(4.0f * d / radius);
      if (x <= 1.0f)
        return x * x * x / 2.0f - x * x + 2.0f / 3.0f;
      if (x <= 2.0f)
        return (2.0f - x) * (2.0f - x) * (2.0f - x) / 6.0f;
      return 0.0f;
    }
    default:
      // Any kernel type other than −1, 0 or 3 gives zero weight after the error message.
      PrintError("wrong entry calling semi distance to weight\n");
      return 0.0f;
  }
}

int mevMetricMI::ComputeGlobalPDF()
{
  if (!IsSemiLocal()) {
    // The ordinary computation; only its debug wording differs.
    return mevMetricMIBase::ComputeGlobalPDF();
  }
  UpdateBinWidths();
  if (!m_bGrayRangeSet)
    PrecomputeGrayLevelRange();
  if (!m_pImageTest || !m_pImageRef || !m_pModelingTest || !m_pModelingRef)
    return -1;
  // The spacings are compared as exact floats over the active axes. Any mismatch resamples the
  // test image first.
  bool sameSpacing = true;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    sameSpacing = sameSpacing && m_pImageTest->m_ImageInfo.m_fSpacing[i] == m_fSamplingSpacing[i];
  if (!sameSpacing)
    ResampleTestToSamplingSpacing();
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to))
    return -1;
  PrintDebug("roi on MMI test is (%g,%g,%g) to (%g,%g,%g)\n", from[0], from[1], from[2], to[0], to[1], to[2]);
  int size[4] = {1, 1, 1, 1};
  m_pImageTest->SizeForSpacing(m_fSemiSpacing, size);
  const int dimension = m_pImageTest->GetDimension();
  const mevImageInfo& testInfo = m_pImageTest->m_ImageInfo;
  // All three images share the same size, spacing and test geometry, so a single Offset index
  // addresses the same node in each.
  if (!m_ImageSemiTest.NewImage(dimension, size, m_fSemiSpacing, &testInfo)
      || !m_ImageSemiRef.NewImage(dimension, size, m_fSemiSpacing, &testInfo)
      || !m_ImageSemiWeight.NewImage(dimension, size, m_fSemiSpacing, &testInfo))
    return -1;
  // ROI corners: test grid -> world -> semi grid.
  m_pImageTest->ImageToWorld(from);
  m_pImageTest->ImageToWorld(to);
  m_ImageSemiTest.WorldToImage(from);
  m_ImageSemiTest.WorldToImage(to);
  PrintDebug("\t finish resampling mmi test ref and weight images\n");
  int lower[4] = {0, 0, 0, 0}, upper[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    // ceil and floor keep the nodes inside the ROI, and min/max allow for the ROI ends swapping
    // between grids. For example, 2.3..7.8 gives nodes 3..7, then clipped to [0, size−1].
    lower[i] = std::max(0, static_cast<int>(std::ceil(std::min(from[i], to[i]))));
    upper[i] = std::min(size[i] - 1, static_cast<int>(std::floor(std::max(from[i], to[i]))));
    // The t axis and any axis beyond the image dimension are pinned to node 0.
    if (i == 3 || i >= dimension)
      lower[i] = upper[i] = 0;
  }
  for (int t = lower[3]; t <= upper[3]; ++t)
    for (int z = lower[2]; z <= upper[2]; ++z)
      for (int y = lower[1]; y <= upper[1]; ++y)
        for (int x = lower[0]; x <= upper[0]; ++x) {
          float world[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          m_ImageSemiTest.ImageToWorld(world);
          // A node outside either mask or outside the ref image keeps the range minimums. It is
          // still written with weight 1, so it adds to the lowest bins.
          float refValue = m_sRefMin, testValue = m_sTestMin;
          if (IsInMaskWorld(m_pMaskTest, world[0], world[1], world[2], world[3])) {
            float refWorld[4] = {world[0], world[1], world[2], world[3]};
            // The node's world point is mapped into ref world space, then onto the ref grid for
            // the inside check and the read.
            TransformWorld(world, refWorld);
            float refGrid[4] = {refWorld[0], refWorld[1], refWorld[2], refWorld[3]};
            m_pImageRef->WorldToImage(refGrid);
            if (IsInMaskWorld(m_pMaskRef, refWorld[0], refWorld[1], refWorld[2], refWorld[3])
                && m_pImageRef->InsideImage(static_cast<const float*>(refGrid))) {
              refValue = m_pModelingRef->GetPixelFloatValueWithCheck(refGrid[0], refGrid[1], refGrid[2], refGrid[3]);
              float testGrid[4] = {world[0], world[1], world[2], world[3]};
              m_pImageTest->WorldToImage(testGrid);
              testValue = m_pModelingTest->GetPixelFloatValueWithCheck(testGrid[0], testGrid[1], testGrid[2], testGrid[3]);
            }
          }
          const int index = m_ImageSemiTest.Offset(x, y, z, t);
          // Values are truncated through int before narrowing to short.
          m_ImageSemiTest.SetPixelByIndex(index, static_cast<short>(static_cast<int>(testValue)));
          m_ImageSemiRef.SetPixelByIndex(index, static_cast<short>(static_cast<int>(refValue)));
          m_ImageSemiWeight.SetPixelByIndex(index, 1.0f);
        }
  PrintDebug("\t finish setting pixel value from (%d,%d,%d) to (%d,%d,%d)\n", lower[0], lower[1], lower[2], upper[0],
             upper[1], upper[2]);
  return 1;
}

int mevMetricMI::ComputeJointPDFWithMask(mevImageDataT<short>* mask, double*& pdf, double& total)
{
  if (!IsSemiLocal())
    return mevMetricMIBase::ComputeJointPDFWithMask(mask, pdf, total);
  const int n = GetTableSide();
  if (!pdf)
    pdf = new double[static_cast<size_t>(n) * static_cast<size_t>(n)];
  total = 0.0;
  std::fill(pdf, pdf + static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
  // An empty mask or semi grid leaves the table zeroed and returns 0.
  if (!mask || mask->IsEmpty() || m_ImageSemiTest.IsEmpty() || !m_pImageTest)
    return 0;
  // The mask's grey centre is taken on its own grid, moved to world, then onto the test grid to
  // centre the window.
  mask->ComputeGreyCentre(true);
  float centre[4];
  mask->GetGreyCentre(centre[0], centre[1], centre[2], centre[3]);
  mask->ImageToWorld(centre);
  float grid[4] = {centre[0], centre[1], centre[2], centre[3]};
  m_pImageTest->WorldToImage(grid);
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  GetTestRoi(from, to);
  for (int i = 0; i < m_iDimension && i < 3; ++i) {
    // The window half-width is 0.3 times the radius in test voxels: a radius of 20 with spacing 2
    // gives 3. The window is intersected with the ROI.
    const float r = 0.3f * m_fSemiRadius[i] / m_pImageTest->m_ImageInfo.m_fSpacing[i];
    from[i] = std::max(from[i], grid[i] - r);
    to[i] = std::min(to[i], grid[i] + r);
  }
  const int* size = m_ImageSemiTest.m_ImageInfo.m_iSize;
  int lower[4], upper[4];
  for (int i = 0; i < 4; ++i) {
    // The bounds are truncated and clamped to [0, size−1] of the semi grid, then used as its node
    // indices.
    lower[i] = std::min(std::max(static_cast<int>(from[i]), 0), size[i] - 1);
    upper[i] = std::min(std::max(static_cast<int>(to[i]), 0), size[i] - 1);
  }
  for (int t = lower[3]; t <= upper[3]; ++t)
    for (int z = lower[2]; z <= upper[2]; ++z)
      for (int y = lower[1]; y <= upper[1]; ++y)
        for (int x = lower[0]; x <= upper[0]; ++x) {
          float world[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          m_ImageSemiTest.ImageToWorld(world);
          float d = 0.0f;
          // d is the world-space distance from the centre over all four axes.
          for (int i = 0; i < 4; ++i)
            d += (world[i] - centre[i]) * (world[i] - centre[i]);
          const int index = m_ImageSemiTest.Offset(x, y, z, t);
          const double weight = m_ImageSemiWeight.GetPixelByIndex(index) * SemiDistanceToWeight(std::sqrt(d));
          AddSampleToPDF(total, pdf, n, m_ImageSemiTest.GetPixelByIndex(index), m_ImageSemiRef.GetPixelByIndex(index),
                         weight);
        }
  // Each coarse node stands in for several sampling-grid samples. A semi spacing of 4 against a
  // sampling spacing of 1 in 3D scales by 64.
  double scale = 1.0;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    scale *= m_fSemiSpacing[i] / m_fSamplingSpacing[i];
  for (int k = 0; k < n * n; ++k)
    pdf[k] *= scale;
  total *= scale;
  // The weighted, scaled total is truncated to int as the returned count.
  return static_cast<int>(total);
}
