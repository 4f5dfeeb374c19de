/*
 * Keeps the shared configuration of a similarity measure: the compared images, their masks and
 * owned interpolation models, the sampling spacing turned into test-grid steps, and the region of
 * interest held both in world and test-grid coordinates. Setters store shared pointers, recompute
 * what depends on them and end with InvalidateTestSamples, so the cached test side of the samples
 * is rebuilt on the next evaluation. SetImages reapplies the stored spacing and world region to
 * the new test image, so both may be set before or after the images. Region queries fall back to
 * the whole test grid when no region was set.
 */
#include "metric/mevMetricBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/console.h"
#include "base/mevTextLine.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevGradientBase.h"
#include "image/mevPixelConversion.h"

namespace {

// Deletes an owned model and nulls the pointer, so a second release, or the destructor after
// ResetPointers, does nothing.
void ReleaseModel(mevShortModel*& model)
{
  delete model;
  model = nullptr;
}

}  // namespace

mevMetricBase::~mevMetricBase()
{
  ReleaseModel(m_pModelingTest);
  ReleaseModel(m_pModelingRef);
}

// Image, mask and transformation pointers are shared with dst. The models are cloned through
// SetImageModeling, and only when both exist. Fields and auxiliary images are copied with
// CloneFrom. The sample cache of dst is dropped, so the clone builds its own.
void mevMetricBase::CopyBaseTo(mevMetricBase* dst) const
{
  dst->m_iDimension = m_iDimension;
  dst->m_pImageTest = m_pImageTest;
  dst->m_pImageRef = m_pImageRef;
  if (m_pModelingTest && m_pModelingRef)
    dst->SetImageModeling(m_pModelingTest, m_pModelingRef);
  dst->m_pTransform = m_pTransform;
  dst->m_bRoiSet = m_bRoiSet;
  std::memcpy(dst->m_fSamplingStep, m_fSamplingStep, sizeof(m_fSamplingStep));
  std::memcpy(dst->m_fSamplingSpacing, m_fSamplingSpacing, sizeof(m_fSamplingSpacing));
  std::memcpy(dst->m_fRoiFromWorld, m_fRoiFromWorld, sizeof(m_fRoiFromWorld));
  std::memcpy(dst->m_fRoiToWorld, m_fRoiToWorld, sizeof(m_fRoiToWorld));
  std::memcpy(dst->m_fRoiFrom, m_fRoiFrom, sizeof(m_fRoiFrom));
  std::memcpy(dst->m_fRoiTo, m_fRoiTo, sizeof(m_fRoiTo));
  dst->m_pMaskTest = m_pMaskTest;
  dst->m_pMaskRef = m_pMaskRef;
  dst->m_pPreTransform = m_pPreTransform;
  dst->m_bTransformationFieldsSet = m_bTransformationFieldsSet;
  for (int i = 0; i < 4; ++i) {
    dst->m_TransformationFields[i].CloneFrom(&m_TransformationFields[i]);
    dst->m_ImageAuxFloat[i].CloneFrom(&m_ImageAuxFloat[i]);
  }
  for (int i = 0; i < 2; ++i)
    dst->m_ImageAuxShort[i].CloneFrom(&m_ImageAuxShort[i]);
  dst->SetNumberOfThreads(GetNumberOfThreads());
  dst->InvalidateTestSamples();
}

mevMetricBase* mevMetricBase::CloneTo(mevMetricBase*& dst) const
{
  // A null dst gives null; nothing is allocated here.
  if (!dst)
    return nullptr;
  CopyBaseTo(dst);
  return dst;
}

void mevMetricBase::ResetPointers()
{
  // Only nulls the pointers and frees nothing, not even the owned models, so the destructor then
  // has nothing to delete.
  m_pImageTest = m_pImageRef = m_pMaskTest = m_pMaskRef = nullptr;
  m_pModelingTest = m_pModelingRef = nullptr;
  InvalidateTestSamples();
}

bool mevMetricBase::IsKindOf(const mevMetricBase* other) const
{
  // Substring match: other matches when its type name contains this one's, and a null other gives
  // false.
  return other && other->GetMetricType().find(GetMetricType()) != std::string::npos;
}

bool mevMetricBase::IsTypeIn(std::string text) const
{
  return text.find(GetMetricType()) != std::string::npos;
}

bool mevMetricBase::GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                                          const mevTransformBase* steps)
{
  // The finite-difference gradient is formed first and the value second, at the transformation the
  // gradient step leaves. Failure of either step, or a value taken from no sample, gives false.
  if (!derivative || !derivative->ComputeGradientByDifference(this, steps))
    return false;
  count = GetValue(value);
  return count > 0;
}

bool mevMetricBase::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  if (!test || !ref)
    return false;
  m_pImageTest = test;
  m_pImageRef = ref;
  // The dimension is taken from the images only when it is unset or outside 1..4 and both images
  // agree, so an explicit dimension is kept.
  if ((m_iDimension < 1 || m_iDimension > 4) && test->GetDimension() == ref->GetDimension())
    m_iDimension = test->GetDimension();
  if (m_pModelingTest)
    m_pModelingTest->SetImage(test);
  if (m_pModelingRef)
    m_pModelingRef->SetImage(ref);
  InvalidateTestSamples();
  // Reapplying the stored spacing recomputes the steps for the new voxel size, and RefreshTestRoi
  // maps the world region onto the new grid.
  SetSamplingSpacing(m_fSamplingSpacing[0], m_fSamplingSpacing[1], m_fSamplingSpacing[2], m_fSamplingSpacing[3]);
  RefreshTestRoi();
  return true;
}

// Both arguments must be non-null, or nothing changes. The owned models become clones, and the
// caller keeps its own objects.
bool mevMetricBase::SetImageModeling(const mevShortModel* test, const mevShortModel* ref)
{
  if (!test || !ref)
    return false;
  ReleaseModel(m_pModelingTest);
  ReleaseModel(m_pModelingRef);
  test->CloneTo(m_pModelingTest);
  ref->CloneTo(m_pModelingRef);
  if (m_pImageTest)
    m_pModelingTest->SetImage(m_pImageTest);
  if (m_pImageRef)
    m_pModelingRef->SetImage(m_pImageRef);
  InvalidateTestSamples();
  return true;
}

bool mevMetricBase::SetMaskImages(mevImageDataT<short>* maskTest, mevImageDataT<short>* maskRef)
{
  // An empty mask is stored as null, so no mask applies on that side.
  m_pMaskTest = (maskTest && !maskTest->IsEmpty()) ? maskTest : nullptr;
  m_pMaskRef = (maskRef && !maskRef->IsEmpty()) ? maskRef : nullptr;
  InvalidateTestSamples();
  return true;
}

void mevMetricBase::SetPreTransform(mevTransformBase* t)
{
  m_pPreTransform = t;
}

void mevMetricBase::SetDimension(int dimension)
{
  m_iDimension = dimension;
  InvalidateTestSamples();
}

bool mevMetricBase::IsInMaskWorld(const mevImageDataT<short>* mask, float x, float y, float z, float t) const
{
  const float world[4] = {x, y, z, t};
  return mevMetricDetail::MaskTest(mask).Accepts(world);
}

bool mevMetricBase::IsInMaskGrid(const mevImageDataT<short>* mask, int x, int y, int z, int t) const
{
  // No mask, or an empty one, accepts every voxel. A voxel outside the mask grid is rejected, and
  // inside it a voxel counts when its value is above 0.
  if (!mask || mask->IsEmpty())
    return true;
  if (!mask->InsideImage(x, y, z, t))
    return false;
  return mask->GetPixelByGreyscale(x, y, z, t) > 0;
}

float mevMetricBase::GetModelValueAtWorld(const mevShortModel* model, float x, float y, float z, float t) const
{
  // Gives 1 without a model or for an empty model image. Otherwise it maps the world point into
  // the model's grid and reads the value there with bounds checking.
  if (!model || !model->GetImage() || model->GetImage()->GetNumberOfPixels() == 0)
    return 1.0f;
  float p[4] = {x, y, z, t};
  model->GetImage()->m_ImageInfo.WorldToImage(p);
  return model->GetPixelFloatValueWithCheck(p[0], p[1], p[2], p[3]);
}

void mevMetricBase::SetSamplingSpacing(float sx, float sy, float sz, float st)
{
  const float values[4] = {sx, sy, sz, st};
  for (int i = 0; i < 4; ++i)
    m_fSamplingSpacing[i] = values[i] > 0.0f ? values[i] : 1.0f;
  if (m_pImageTest) {
    float spacing[4];
    m_pImageTest->GetImageSpacing(spacing[0], spacing[1], spacing[2], spacing[3]);
    for (int i = 0; i < m_iDimension && i < 4; ++i)
      m_fSamplingStep[i] = m_fSamplingSpacing[i] / spacing[i];
  }
  InvalidateTestSamples();
}

std::string mevMetricBase::GetPrintString() const
{
  // One spacing per used axis follows the dimension, the values ReadFromStream reads back in the
  // same order.
  std::string text = FormatText("#dimension#\n%i\n#physical sampling interval#\n", m_iDimension);
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    text += FormatText("%f\n", m_fSamplingSpacing[i]);
  return text;
}

bool mevMetricBase::ReadFromStream(std::istream& in)
{
  int dimension = 0;
  // The dimension and the spacings are written straight into the members as they are read, so a
  // failure leaves the values read so far. The steps are not recomputed here.
  bool ok = ReadIntValue(in, dimension);
  if (ok) {
    m_iDimension = dimension;
    for (int i = 0; i < m_iDimension && i < 4 && ok; ++i)
      ok = ReadFloatValue(in, m_fSamplingSpacing[i]);
  }
  if (!ok)
    std::fputs("read mevMetricBase stream error!\n", stderr);
  InvalidateTestSamples();
  return ok;
}

bool mevMetricBase::GetTestRoiFromWorld(float out[4]) const
{
  // With a region set, gives its stored world lower corner. Otherwise it writes the world position
  // of test voxel 0 and returns false, because no region was set.
  if (m_bRoiSet) {
    std::memcpy(out, m_fRoiFromWorld, sizeof(m_fRoiFromWorld));
    return true;
  }
  if (!m_pImageTest)
    return false;
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  m_pImageTest->ImageToWorld(out);
  return m_bRoiSet;
}

bool mevMetricBase::GetTestRoiToWorld(float out[4]) const
{
  if (m_bRoiSet) {
    std::memcpy(out, m_fRoiToWorld, sizeof(m_fRoiToWorld));
    return true;
  }
  if (!m_pImageTest)
    return false;
  // Without a region, the fallback corner is the last voxel, size - 1 on every axis, mapped to
  // world.
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<float>(m_pImageTest->m_ImageInfo.m_iSize[i] - 1);
  m_pImageTest->ImageToWorld(out);
  return m_bRoiSet;
}

bool mevMetricBase::SetTestRoi(float fromX, float toX, float fromY, float toY, float fromZ, float toZ, float fromT,
                               float toT)
{
  // The world corners are always stored. Grid corners exist only with a test image, and otherwise
  // they wait for RefreshTestRoi from SetImages.
  m_bRoiSet = true;
  const float from[4] = {fromX, fromY, fromZ, fromT}, to[4] = {toX, toY, toZ, toT};
  std::memcpy(m_fRoiFromWorld, from, sizeof(from));
  std::memcpy(m_fRoiToWorld, to, sizeof(to));
  if (m_pImageTest) {
    std::memcpy(m_fRoiFrom, from, sizeof(from));
    std::memcpy(m_fRoiTo, to, sizeof(to));
    m_pImageTest->WorldToImage(m_fRoiFrom);
    m_pImageTest->WorldToImage(m_fRoiTo);
    // An axis whose grid lower corner lands above the upper one, as happens when the world-to-grid
    // mapping reverses that axis, is swapped.
    for (int i = 0; i < m_iDimension && i < 4; ++i)
      if (m_fRoiFrom[i] > m_fRoiTo[i]) {
        std::swap(m_fRoiFrom[i], m_fRoiTo[i]);
        PrintWarning("roi test from should not greater than roi test to, hence swap to and from\n");
      }
  }
  InvalidateTestSamples();
  return m_bRoiSet;
}

void mevMetricBase::RefreshTestRoi()
{
  // Does nothing when no region was set.
  if (m_bRoiSet)
    SetTestRoi(m_fRoiFromWorld[0], m_fRoiToWorld[0], m_fRoiFromWorld[1], m_fRoiToWorld[1], m_fRoiFromWorld[2],
               m_fRoiToWorld[2], m_fRoiFromWorld[3], m_fRoiToWorld[3]);
}

bool mevMetricBase::GetTestRoi(float from[4], float to[4]) const
{
  if (!m_pImageTest)
    return false;
  if (m_bRoiSet) {
    // Only the used axes are written from the set region. Entries beyond the dimension keep
    // whatever the caller passed.
    for (int i = 0; i < m_iDimension && i < 4; ++i) {
      from[i] = m_fRoiFrom[i];
      to[i] = m_fRoiTo[i];
    }
  } else {
    // Without a region, every axis starts at 0 and the used axes run to size - 1.
    for (int i = 0; i < 4; ++i)
      from[i] = to[i] = 0.0f;
    for (int i = 0; i < m_iDimension && i < 4; ++i)
      to[i] = static_cast<float>(m_pImageTest->m_ImageInfo.m_iSize[i] - 1);
  }
  if (g_iVerbose > 1) {
    std::ostringstream text;
    text << "debug: \t\t test roi" << from[0] << " " << from[1] << " " << from[2] << " to " << to[0] << " " << to[1]
         << " " << to[2] << "\n";
    std::fputs(text.str().c_str(), stdout);
  }
  return true;
}

bool mevMetricBase::IsInsideTestRoiGrid(float x, float y, float z, float t) const
{
  const float p[4] = {x, y, z, t};
  // Without a region, the point must lie inside the test image. With one, each used axis is tested
  // against the inclusive grid corners.
  if (!m_bRoiSet)
    return m_pImageTest && m_pImageTest->InsideImage(p);
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    if (p[i] < m_fRoiFrom[i] || p[i] > m_fRoiTo[i])
      return false;
  return true;
}

bool mevMetricBase::IsInsideTestRoiWorld(float x, float y, float z, float t) const
{
  // Without a test image there is no grid to map to, so the answer is false.
  if (!m_pImageTest)
    return false;
  float p[4] = {x, y, z, t};
  m_pImageTest->WorldToImage(p);
  return IsInsideTestRoiGrid(p[0], p[1], p[2], p[3]);
}
