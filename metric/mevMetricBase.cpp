#include "metric/mevMetricBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/console.h"
#include "image/mevTextLine.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevGradientBase.h"
#include "image/mevPixelConversion.h"

namespace {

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
  if (!dst)
    return nullptr;
  CopyBaseTo(dst);
  return dst;
}

void mevMetricBase::ResetPointers()
{
  m_pImageTest = m_pImageRef = m_pMaskTest = m_pMaskRef = nullptr;
  m_pModelingTest = m_pModelingRef = nullptr;
  InvalidateTestSamples();
}

bool mevMetricBase::IsKindOf(const mevMetricBase* other) const
{
  return other && other->GetMetricType().find(GetMetricType()) != std::string::npos;
}

bool mevMetricBase::IsTypeIn(std::string text) const
{
  return text.find(GetMetricType()) != std::string::npos;
}

bool mevMetricBase::GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                                          const mevTransformBase* steps)
{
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
  if ((m_iDimension < 1 || m_iDimension > 4) && test->GetDimension() == ref->GetDimension())
    m_iDimension = test->GetDimension();
  if (m_pModelingTest)
    m_pModelingTest->SetImage(test);
  if (m_pModelingRef)
    m_pModelingRef->SetImage(ref);
  InvalidateTestSamples();
  SetSamplingSpacing(m_fSamplingSpacing[0], m_fSamplingSpacing[1], m_fSamplingSpacing[2], m_fSamplingSpacing[3]);
  RefreshTestRoi();
  return true;
}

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
  if (!mask || mask->IsEmpty())
    return true;
  if (!mask->InsideImage(x, y, z, t))
    return false;
  return mask->GetPixelByGreyscale(x, y, z, t) > 0;
}

float mevMetricBase::GetModelValueAtWorld(const mevShortModel* model, float x, float y, float z, float t) const
{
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
  std::string text = FormatText("#dimension#\n%i\n#physical sampling interval#\n", m_iDimension);
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    text += FormatText("%f\n", m_fSamplingSpacing[i]);
  return text;
}

bool mevMetricBase::ReadFromStream(std::istream& in)
{
  int dimension = 0;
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
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<float>(m_pImageTest->m_ImageInfo.m_iSize[i] - 1);
  m_pImageTest->ImageToWorld(out);
  return m_bRoiSet;
}

bool mevMetricBase::SetTestRoi(float fromX, float toX, float fromY, float toY, float fromZ, float toZ, float fromT,
                               float toT)
{
  m_bRoiSet = true;
  const float from[4] = {fromX, fromY, fromZ, fromT}, to[4] = {toX, toY, toZ, toT};
  std::memcpy(m_fRoiFromWorld, from, sizeof(from));
  std::memcpy(m_fRoiToWorld, to, sizeof(to));
  if (m_pImageTest) {
    std::memcpy(m_fRoiFrom, from, sizeof(from));
    std::memcpy(m_fRoiTo, to, sizeof(to));
    m_pImageTest->WorldToImage(m_fRoiFrom);
    m_pImageTest->WorldToImage(m_fRoiTo);
    for (int i = 0; i < m_iDimension && i < 4; ++i)
      if (m_fRoiFrom[i] > m_fRoiTo[i]) {
        std::swap(m_fRoiFrom[i], m_fRoiTo[i]);
        PrintWarning("roi test from should not greater than roi test to, hence swap to and from\n");
      }
  }
  InvalidateTestSamples();
  return m_bRoiSet;
}

void mevMetricBase::RunBlocksInOrder(long long count, const std::function<void(int, long long, long long)>& fill,
                                     const std::function<void(int)>& merge)
{
  const int blocks = BlockCount(count);
  for (int first = 0; first < blocks; first += kBlocksInFlight) {
    const int batch = std::min(kBlocksInFlight, blocks - first);
    m_Runner.Run(batch, [&](int slot) {
      const long long begin = (first + slot) * kSamplesPerBlock;
      fill(slot, begin, std::min(count, begin + kSamplesPerBlock));
    });
    for (int slot = 0; slot < batch; ++slot)
      merge(slot);
  }
}

void mevMetricBase::RefreshTestRoi()
{
  if (m_bRoiSet)
    SetTestRoi(m_fRoiFromWorld[0], m_fRoiToWorld[0], m_fRoiFromWorld[1], m_fRoiToWorld[1], m_fRoiFromWorld[2],
               m_fRoiToWorld[2], m_fRoiFromWorld[3], m_fRoiToWorld[3]);
}

bool mevMetricBase::GetTestRoi(float from[4], float to[4]) const
{
  if (!m_pImageTest)
    return false;
  if (m_bRoiSet) {
    for (int i = 0; i < m_iDimension && i < 4; ++i) {
      from[i] = m_fRoiFrom[i];
      to[i] = m_fRoiTo[i];
    }
  } else {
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
  if (!m_bRoiSet)
    return m_pImageTest && m_pImageTest->InsideImage(p);
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    if (p[i] < m_fRoiFrom[i] || p[i] > m_fRoiTo[i])
      return false;
  return true;
}

bool mevMetricBase::IsInsideTestRoiWorld(float x, float y, float z, float t) const
{
  if (!m_pImageTest)
    return false;
  float p[4] = {x, y, z, t};
  m_pImageTest->WorldToImage(p);
  return IsInsideTestRoiGrid(p[0], p[1], p[2], p[3]);
}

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
  for (int i = 0; i < n && i < 4; ++i)
    m_TransformationFields[i].CloneFrom(&fields[i]);
  m_bTransformationFieldsSet = true;
  return true;
}

bool mevMetricBase::GetTransformationFieldValue(int x, int y, int z, int t, float* out) const
{
  if (!m_bTransformationFieldsSet || !m_TransformationFields[0].InsideImage(x, y, z, t))
    return false;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    out[i] = m_TransformationFields[i].GetPixelByGreyscale(x, y, z, t);
  return true;
}

bool mevMetricBase::PrecomputeTransformationFields()
{
  m_bTransformationFieldsSet = false;
  if (!m_pImageTest)
    return false;
  int size[4] = {1, 1, 1, 1};
  m_pImageTest->SizeForSpacing(m_fSamplingSpacing, size);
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
          if (IsInMaskWorld(m_pMaskTest, world[0], world[1], world[2], world[3]))
            TransformWorld(world, value);
          for (int i = 0; i < 3; ++i)
            m_TransformationFields[i].SetPixelByIndex(static_cast<int>(index), value[i]);
        }
  PrintDebug("\t pre-compute transformation fields\n");
  m_bTransformationFieldsSet = true;
  return true;
}

bool mevMetricBase::ResampleTestToSamplingSpacing()
{
  if (!m_pImageTest || !m_pImageRef || !m_pModelingTest || !m_pModelingRef) {
    std::fprintf(stderr, "error: system error %d\n", 1);
    return false;
  }
  bool resampled = false;
  const float* spacing = m_pImageTest->m_ImageInfo.m_fSpacing;
  bool same = true;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    same = same && spacing[i] == m_fSamplingSpacing[i];
  if (!same) {
    int size[4] = {1, 1, 1, 1};
    m_pImageTest->SizeForSpacing(m_fSamplingSpacing, size);
    m_pModelingTest->SetImage(m_pImageTest);
    m_pModelingTest->ResampleToSizeSpacing(size, m_fSamplingSpacing);
    PrintSuccess("\t resample the test image into sampling spacing \n");
    resampled = true;
  }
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
  InvalidateTestSamples();
  if (!resampled)
    return false;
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
  for (int i = 0; i < dimension; ++i)
    crop = crop || from[i] > 0.0f || to[i] < size[i] - 1;
  if (crop) {
    int lower[4] = {0, 0, 0, 0}, upper[4] = {0, 0, 0, 0};
    for (int i = 0; i < dimension; ++i) {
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
  RefreshTestRoi();
  m_bRoiSet = false;
  InvalidateTestSamples();
  return crop;
}

void mevMetricBase::EvaluateOnPixelTargetToSourceDerivative(double*, int, const float*, const float*,
                                                            const mevShortModel*, const mevShortModel*)
{
  std::fprintf(stderr, "error: %s has not implemented EvaluateOnPixelTargetToSourceDerivative\n",
               GetMetricType().c_str());
}

const mevTestSamples& mevMetricBase::PrepareTestSamples(const float fromIn[4], const float toIn[4],
                                                       mevSamplePositions positions)
{
  float from[4] = {fromIn[0], fromIn[1], fromIn[2], fromIn[3]};
  float to[4] = {toIn[0], toIn[1], toIn[2], toIn[3]};
  const bool steps = positions == mevSamplePositions::Steps;
  if (steps && m_iDimension < 4) {
    m_fSamplingStep[3] = 1.0f;
    from[3] = to[3] = 0.0f;
  }
  if (steps && m_iDimension <= 2) {
    m_fSamplingStep[2] = 1.0f;
    from[2] = to[2] = 0.0f;
  }
  float key[12];
  std::memcpy(key, from, sizeof(from));
  std::memcpy(key + 4, to, sizeof(to));
  std::memcpy(key + 8, m_fSamplingStep, sizeof(m_fSamplingStep));
  if (m_bSamplesValid && m_pSampleMaskKey == m_pMaskTest && m_SamplePositionsKey == positions
      && std::memcmp(key, m_fSampleKey, sizeof(key)) == 0)
    return m_Samples;

  m_Samples.world.clear();
  m_Samples.testValue.clear();
  ++m_Samples.generation;
  if (m_pImageTest && m_pModelingTest) {
    const mevImageInfo& info = m_pImageTest->m_ImageInfo;
    const mevMetricDetail::MaskTest testMask(m_pMaskTest);
    const float* step = m_fSamplingStep;
    auto add = [&](float x, float y, float z, float t) {
      float world[4] = {x, y, z, t};
      info.ImageToWorld(world);
      if (!testMask.Accepts(world))
        return;
      m_Samples.world.insert(m_Samples.world.end(), world, world + 4);
      if (steps) {
        m_Samples.testValue.push_back(m_pModelingTest->GetPixelFloatValueWithCheck(x, y, z, t));
      } else {
        // Read at the world point taken back to the grid, as the voxel
        // sampling always has.
        float g[4] = {world[0], world[1], world[2], world[3]};
        const mevImageDataT<short>* modelImage = m_pModelingTest->GetImage();
        if (!modelImage) {
          m_Samples.testValue.push_back(0.0f);
          return;
        }
        modelImage->WorldToImage(g);
        m_Samples.testValue.push_back(m_pModelingTest->GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]));
      }
    };
    if (steps) {
      bool positive = true;
      for (int i = 0; i < 4; ++i)
        positive = positive && step[i] > 0.0f;
      for (float t = from[3]; positive && t <= to[3]; t += step[3])
        for (float z = from[2]; z <= to[2]; z += step[2])
          for (float y = from[1]; y <= to[1]; y += step[1])
            for (float x = from[0]; x <= to[0]; x += step[0])
              add(x, y, z, t);
    } else {
      // Whole voxels; a step below one voxel still advances one voxel.
      auto next = [](int position, float stepSize) {
        const int advanced = static_cast<int>(position + stepSize);
        return advanced > position ? advanced : position + 1;
      };
      for (int t = static_cast<int>(from[3]); t <= to[3]; t = next(t, step[3]))
        for (int z = static_cast<int>(std::ceil(from[2])); z <= to[2]; z = next(z, step[2]))
          for (int y = static_cast<int>(std::ceil(from[1])); y <= to[1]; y = next(y, step[1]))
            for (int x = static_cast<int>(std::ceil(from[0])); x <= to[0]; x = next(x, step[0]))
              add(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t));
    }
  }
  std::memcpy(m_fSampleKey, key, sizeof(key));
  m_pSampleMaskKey = m_pMaskTest;
  m_SamplePositionsKey = positions;
  m_bSamplesValid = true;
  return m_Samples;
}
