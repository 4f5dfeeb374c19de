// The test image resampled to the sampling spacing and cropped to the mask,
// the transformation fields, and the mapping of test points into the ref
// image.
#include "metric/mevMetricBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "image/mevPixelConversion.h"
#include "modeling/mevImageModelingLinearT.h"

// Precomputed fields take priority. The point is placed on the first field's grid and each used
// axis is interpolated from its own field, and a point outside that grid maps to itself. Otherwise
// the pre-transformation runs before the main one; either runs alone when the other is missing,
// and with neither the point is unchanged.
void mevMetricBase::TransformWorld(const float in[4], float out[4]) const
{
  if (m_bTransformationFieldsSet) {
    const mevImageDataT<float>& first = m_TransformationFields[0];
    float g[4] = {in[0], in[1], in[2], in[3]};
    first.WorldToImage(g);
    if (first.InsideImage(static_cast<const float*>(g))) {
      for (int i = 0; i < m_iDimension && i < 4; ++i)
        out[i] = mevLinearSampler<float>(m_TransformationFields[i]).ValueClamped(g[0], g[1], g[2], g[3]);
    } else {
      std::memcpy(out, in, 4 * sizeof(float));
    }
    return;
  }
  if (m_pPreTransform && m_pTransform) {
    float middle[4] = {in[0], in[1], in[2], in[3]};
    m_pPreTransform->TransformWorldToWorld(in, middle);
    m_pTransform->TransformWorldToWorld(middle, out);
  } else if (m_pPreTransform) {
    m_pPreTransform->TransformWorldToWorld(in, out);
  } else if (m_pTransform) {
    m_pTransform->TransformWorldToWorld(in, out);
  } else {
    std::memcpy(out, in, 4 * sizeof(float));
  }
}

bool mevMetricBase::TransformTestGridToRefGrid(const float in[4], float out[4]) const
{
  // With only a main transformation, the mapping is left entirely to it. The other cases go test
  // grid to world, through the pre-transformation and then the main one, and into the ref grid.
  if (!m_pPreTransform && m_pTransform)
    return m_pTransform->TransformTestGridToRefGrid(in, out);
  float world[4] = {in[0], in[1], in[2], in[3]};
  m_pImageTest->ImageToWorld(world);
  std::memcpy(out, world, sizeof(world));
  if (m_pPreTransform) {
    float middle[4] = {world[0], world[1], world[2], world[3]};
    m_pPreTransform->TransformWorldToWorld(world, middle);
    std::memcpy(out, middle, sizeof(middle));
    if (m_pTransform)
      m_pTransform->TransformWorldToWorld(middle, out);
  }
  m_pImageRef->WorldToImage(out);
  return !m_pImageRef->InsideImage(static_cast<const float*>(out));
}

bool mevMetricBase::SetTransformationFields(int n, const mevImageDataT<float>* fields)
{
  if (!fields)
    return false;
  // At most four fields are copied. Once they are marked set, TransformWorld uses them ahead of
  // any transformation.
  for (int i = 0; i < n && i < 4; ++i)
    m_TransformationFields[i].CloneFrom(&fields[i]);
  m_bTransformationFieldsSet = true;
  return true;
}

bool mevMetricBase::GetTransformationFieldValue(int x, int y, int z, int t, float* out) const
{
  // False when no fields are set or the voxel lies outside the first field's grid.
  if (!m_bTransformationFieldsSet || !m_TransformationFields[0].InsideImage(x, y, z, t))
    return false;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    out[i] = m_TransformationFields[i].GetPixelByGreyscale(x, y, z, t);
  return true;
}

bool mevMetricBase::PrecomputeTransformationFields()
{
  // The flag is cleared first, so the TransformWorld calls in the loop run the transformations
  // rather than reading half-built fields. It is set again only when every field was allocated.
  m_bTransformationFieldsSet = false;
  if (!m_pImageTest)
    return false;
  int size[4] = {1, 1, 1, 1};
  m_pImageTest->SizeForSpacing(m_fSamplingSpacing, size);
  // Only the first three axes get a field, each on a grid over the test image at the sampling
  // spacing.
  for (int i = 0; i < 3; ++i)
    if (!m_TransformationFields[i].NewImage(m_iDimension, size, m_fSamplingSpacing, &m_pImageTest->m_ImageInfo))
      return false;
  const mevImageDataT<float>& grid = m_TransformationFields[0];
  long long index = 0;
  for (int t = 0; t < grid.m_ImageInfo.m_iSize[3]; ++t)
    for (int z = 0; z < grid.m_ImageInfo.m_iSize[2]; ++z)
      for (int y = 0; y < grid.m_ImageInfo.m_iSize[1]; ++y)
        for (int x = 0; x < grid.m_ImageInfo.m_iSize[0]; ++x, ++index) {
          float world[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
          grid.ImageToWorld(world);
          float value[4] = {world[0], world[1], world[2], world[3]};
          // A point outside the test mask stores its own world position, so it maps to itself.
          if (IsInMaskWorld(m_pMaskTest, world[0], world[1], world[2], world[3]))
            TransformWorld(world, value);
          // index runs in loop order, with x fastest, then y, z and t.
          for (int i = 0; i < 3; ++i)
            m_TransformationFields[i].SetPixelByIndex(static_cast<int>(index), value[i]);
        }
  PrintDebug("\t pre-compute transformation fields\n");
  m_bTransformationFieldsSet = true;
  return true;
}

bool mevMetricBase::ResampleTestToSamplingSpacing()
{
  // Needs both images and both models.
  if (!m_pImageTest || !m_pImageRef || !m_pModelingTest || !m_pModelingRef) {
    std::fprintf(stderr, "error: system error %d\n", 1);
    return false;
  }
  bool resampled = false;
  const float* spacing = m_pImageTest->m_ImageInfo.m_fSpacing;
  bool same = true;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    same = same && spacing[i] == m_fSamplingSpacing[i];
  // The test image is resampled only when its voxel size differs from the sampling spacing on some
  // used axis.
  if (!same) {
    int size[4] = {1, 1, 1, 1};
    m_pImageTest->SizeForSpacing(m_fSamplingSpacing, size);
    m_pModelingTest->SetImage(m_pImageTest);
    m_pModelingTest->ResampleToSizeSpacing(size, m_fSamplingSpacing);
    PrintSuccess("\t resample the test image into sampling spacing \n");
    resampled = true;
  }
  // A mask that no longer matches the test image in dimension, size or spacing is transformed onto
  // the test grid through a model of its own. It is then copied into the mask object in place,
  // keeping its data type.
  if (m_pMaskTest && !m_pMaskTest->SameDimSizeSpacing(m_pImageTest)) {
    mevImageDataT<short> mask;
    if (mask.NewImage(&m_pImageTest->m_ImageInfo)) {
      mevShortModel nearest;
      nearest.SetImage(m_pMaskTest);
      nearest.TransformImage(&mask, nullptr);
      mask.SetDataType(m_pMaskTest->GetDataType());
      m_pMaskTest->CloneFrom(&mask);
      PrintSuccess("\t resample the mask test image into sampling spacing \n");
      resampled = true;
    }
  }
  // The cache is dropped before the early return, so it is rebuilt even when nothing was
  // resampled.
  InvalidateTestSamples();
  if (!resampled)
    return false;
  // After a resample the steps are recomputed for the new voxel size and the world region is
  // remapped.
  SetSamplingSpacing(m_fSamplingSpacing[0], m_fSamplingSpacing[1], m_fSamplingSpacing[2], m_fSamplingSpacing[3]);
  RefreshTestRoi();
  return true;
}

bool mevMetricBase::ResampleAndReRoiToMaskTest()
{
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to))
    return false;
  const int dimension = m_iDimension < 4 ? m_iDimension : 4;
  // Only runs with a mask and while the first auxiliary images are empty. The mask is brought onto
  // the test grid first.
  if (m_pMaskTest && m_ImageAuxShort[0].IsEmpty() && m_ImageAuxFloat[0].IsEmpty()) {
    if (!m_pMaskTest->SameDimSizeSpacing(m_pImageTest))
      ResampleTestToSamplingSpacing();
    int lo[3] = {static_cast<int>(from[0]), static_cast<int>(from[1]), static_cast<int>(from[2])};
    int hi[3] = {static_cast<int>(to[0]), static_cast<int>(to[1]), static_cast<int>(to[2])};
    auto planeEmpty = [&](int axis, int value) {
      int a[3] = {lo[0], lo[1], lo[2]}, b[3] = {hi[0], hi[1], hi[2]};
      a[axis] = b[axis] = value;
      for (int z = a[2]; z <= b[2]; ++z)
        for (int y = a[1]; y <= b[1]; ++y)
          for (int x = a[0]; x <= b[0]; ++x)
            if (IsInMaskGrid(m_pMaskTest, x, y, z, 0))
              return false;
      return true;
    };
    // Axes are tightened z first, from both ends, while the boundary plane inside the current box
    // holds no mask voxel. A box 0..99 in x with mask voxels only at x 10..20 becomes 10..20.
    // Since lo never passes hi, an empty mask ends as one plane.
    for (int axis = 2; axis >= 0; --axis) {
      if (axis >= dimension)
        continue;
      while (lo[axis] < hi[axis] && planeEmpty(axis, lo[axis]))
        ++lo[axis];
      while (hi[axis] > lo[axis] && planeEmpty(axis, hi[axis]))
        --hi[axis];
    }
    for (int i = 0; i < 3; ++i) {
      from[i] = static_cast<float>(lo[i]);
      to[i] = static_cast<float>(hi[i]);
    }
  }
  const int* size = m_pImageTest->m_ImageInfo.m_iSize;
  bool crop = false;
  // Cropping is needed when the region leaves out any voxel on a used axis.
  for (int i = 0; i < dimension; ++i)
    crop = crop || from[i] > 0.0f || to[i] < size[i] - 1;
  if (crop) {
    int lower[4] = {0, 0, 0, 0}, upper[4] = {0, 0, 0, 0};
    for (int i = 0; i < dimension; ++i) {
      // The amounts are the negated margins outside the region: from 10 and to 89 on size 100 give
      // -10 below and -10 above.
      lower[i] = RoundHalfAway(-from[i]);
      upper[i] = RoundHalfAway(-(size[i] - 1 - to[i]));
    }
    m_pImageTest->ExtendROI(lower, upper, false, 0);
    if (m_pMaskTest)
      m_pMaskTest->ExtendROI(lower, upper, false, 0);
    const int* s = m_pImageTest->m_ImageInfo.m_iSize;
    PrintSuccess("\t resample and re-roi to mask test image size [%d,%d,%d]\n", s[0], s[1], s[2]);
    if (m_pModelingTest)
      m_pModelingTest->SetImage(m_pImageTest);
  }
  // After remapping, the region is marked unset, so later queries take the whole cropped test
  // image as the region.
  RefreshTestRoi();
  m_bRoiSet = false;
  InvalidateTestSamples();
  return crop;
}

// Fallback for measures without a per-pixel target-to-source derivative: it prints an error and
// leaves the output untouched.
void mevMetricBase::EvaluateOnPixelTargetToSourceDerivative(double*, int, const float*, const float*,
                                                            const mevShortModel*, const mevShortModel*)
{
  std::fprintf(stderr, "error: %s has not implemented EvaluateOnPixelTargetToSourceDerivative\n",
               GetMetricType().c_str());
}
