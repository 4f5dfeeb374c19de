/*
 * Keeps up to nine further image pairs and evaluates each with its own matrix MI metric, cloned
 * from a prototype of the owner's settings. UpdateOtherImages rebuilds the prototype and resamples
 * each loaded test image onto the owner's sampling grid. It then builds each pair's extent mask,
 * cut by the user mask, and wires a metric to the owner's models and transformation.
 * GetOthersValue and GetOthersDerivativeAndValue return weighted sums and the total weight for the
 * owner to normalise. CloneTo deep-copies working images and metrics but shares the loaded image
 * arrays.
 */
#include "metric/mevMetricMultiImageBase.h"

#include <cstdio>
#include <sstream>

#include "base/console.h"
#include "metric/mevMetricMIMatrix.h"
#include "modeling/mevImageModelingLinearT.h"
#include "transform/mevGradientBase.h"

mevMetricMultiImageBase::~mevMetricMultiImageBase()
{
  ReleaseOtherMetrics();
  delete m_pPrototype;
}

void mevMetricMultiImageBase::ReleaseOtherMetrics()
{
  for (auto*& metric : m_pOtherMetrics) {
    delete metric;
    metric = nullptr;
  }
}

mevMetricMultiImageBase* mevMetricMultiImageBase::CloneTo(mevMetricMultiImageBase* target) const
{
  if (!target) {
    // A null target is refused, since this interface class cannot create the concrete object
    // itself.
    std::fputs("error: can not new interface class mevMtricMultiImageBase \n", stderr);
    return nullptr;
  }
  // Copying onto itself would free the prototype and metrics it is about to copy.
  if (target == this)
    return target;
  target->m_bWeightByCount = m_bWeightByCount;
  target->m_bUpdateNeeded = m_bUpdateNeeded;
  target->m_iNumberOfOthers = m_iNumberOfOthers;
  // Only the array pointers are copied, so both objects share the loaded images.
  target->m_pOtherTestImages = m_pOtherTestImages;
  target->m_pOtherRefImages = m_pOtherRefImages;
  delete target->m_pPrototype;
  target->m_pPrototype = nullptr;
  if (m_pPrototype) {
    mevMetricBase* copy = nullptr;
    m_pPrototype->CloneTo(copy);
    target->m_pPrototype = static_cast<mevMetricMIMatrix*>(copy);
  }
  // The target's old metrics are freed before the loop replaces them; slots whose source is null
  // stay null.
  target->ReleaseOtherMetrics();
  for (int i = 0; i < kMaxOthers; ++i) {
    target->m_fWeights[i] = m_fWeights[i];
    target->m_pOtherTestMasks[i] = m_pOtherTestMasks[i];
    target->m_pOtherRefMasks[i] = m_pOtherRefMasks[i];
    target->m_ImageOtherTest[i].CloneFrom(&m_ImageOtherTest[i]);
    target->m_ImageOtherTestMask[i].CloneFrom(&m_ImageOtherTestMask[i]);
    target->m_ImageOtherExtra[i].CloneFrom(&m_ImageOtherExtra[i]);
    if (m_pOtherMetrics[i]) {
      mevMetricBase* copy = nullptr;
      m_pOtherMetrics[i]->CloneTo(copy);
      auto* metric = static_cast<mevMetricMIMatrix*>(copy);
      // The copy must look at the target's own working images.
      metric->SetImages(&target->m_ImageOtherTest[i], m_pOtherMetrics[i]->GetImageRef());
      metric->SetMaskImages(&target->m_ImageOtherTestMask[i], m_pOtherRefMasks[i]);
      target->m_pOtherMetrics[i] = metric;
    }
  }
  return target;
}

void mevMetricMultiImageBase::SetOtherImages(int n, mevImageDataT<short>* tests, mevImageDataT<short>* refs)
{
  // n is clamped to [0, 9], and a null array gives 0; for example n = 12 gives 9.
  m_iNumberOfOthers = (n < 0 || !tests || !refs) ? 0 : (n > kMaxOthers ? kMaxOthers : n);
  m_pOtherTestImages = tests;
  m_pOtherRefImages = refs;
  m_bUpdateNeeded = true;
}

void mevMetricMultiImageBase::SetOtherWeights(int n, const float* weights)
{
  // Only min(n, 9) weights are copied and the rest keep their values; weights do not raise the
  // update flag, since they are read at each evaluation.
  for (int i = 0; weights && i < n && i < kMaxOthers; ++i)
    m_fWeights[i] = weights[i];
}

bool mevMetricMultiImageBase::SetOtherTestMask(int i, mevImageDataT<short>* mask)
{
  // An out-of-range index changes nothing and returns false.
  if (i < 0 || i >= kMaxOthers)
    return false;
  m_pOtherTestMasks[i] = mask;
  m_bUpdateNeeded = true;
  return true;
}

mevImageDataT<short>* mevMetricMultiImageBase::GetOtherTestMask(int i) const
{
  return (i < 0 || i >= kMaxOthers) ? nullptr : m_pOtherTestMasks[i];
}

bool mevMetricMultiImageBase::SetOtherRefMask(int i, mevImageDataT<short>* mask)
{
  if (i < 0 || i >= kMaxOthers)
    return false;
  m_pOtherRefMasks[i] = mask;
  m_bUpdateNeeded = true;
  return true;
}

mevImageDataT<short>* mevMetricMultiImageBase::GetOtherRefMask(int i) const
{
  return (i < 0 || i >= kMaxOthers) ? nullptr : m_pOtherRefMasks[i];
}

void mevMetricMultiImageBase::RebuildPrototype()
{
  delete m_pPrototype;
  m_pPrototype = nullptr;
  if (!m_pOwner)
    return;
  auto* prototype = new mevMetricMIMatrix;
  mevMetricBase* target = prototype;
  // The qualified call copies only the owner's matrix-metric settings, whatever its full type, and
  // DetachImages then drops its images so each clone starts without any.
  m_pOwner->mevMetricMIMatrix::CloneTo(target);
  prototype->DetachImages();
  m_pPrototype = prototype;
}

void mevMetricMultiImageBase::CutExtentMaskByUserMask(int i)
{
  mevImageDataT<short>& extent = m_ImageOtherTestMask[i];
  const mevImageDataT<short>* user = m_pOtherTestMasks[i];
  // Without a user mask the extent mask keeps all its voxels.
  if (!user || user->IsEmpty())
    return;
  const bool sameGrid = user->SameDimSizeSpacing(&extent) && user->m_ImageInfo.SameOrientation(&extent.m_ImageInfo);
  mevImageModelingLinearT<short, float> linear;
  linear.SetImage(user);
  const int* s = extent.m_ImageInfo.m_iSize;
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          float inside = 0.0f;
          if (sameGrid) {
            // On a matching grid the mask is read voxel by voxel; otherwise the extent voxel goes
            // through world coordinates and the user mask is linearly interpolated there.
            inside = user->GetPixelByGreyscale(x, y, z, t);
          } else {
            float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t)};
            extent.ImageToWorld(p);
            user->WorldToImage(p);
            if (user->InsideImage(static_cast<const float*>(p)))
              inside = linear.GetPixelFloatValue(p[0], p[1], p[2], p[3]);
          }
          // Only an exact zero clears the voxel. An interpolated 0.25 near the mask border keeps
          // it, and a point outside the user mask image counts as zero.
          if (inside == 0.0f)
            extent.SetPixelByGreyscale(x, y, z, t, 0);
        }
}

void mevMetricMultiImageBase::UpdateOtherImages(bool force)
{
  // Runs only when forced; callers pass the update flag, so unchanged settings cost no rebuild.
  if (!force || !m_pOwner)
    return;
  // The prototype is rebuilt even if the early return below follows, and the flag then stays
  // raised so the next call tries again.
  RebuildPrototype();
  mevImageDataT<short>* ownerTest = m_pOwner->GetImageTest();
  const mevShortModel* modelTest = m_pOwner->GetModelingTest();
  const mevShortModel* modelRef = m_pOwner->GetModelingRef();
  if (!ownerTest || !modelTest || !modelRef || !m_pOtherTestImages || !m_pOtherRefImages)
    return;
  const float* spacing = m_pOwner->GetSamplingSpacing();
  int size[4] = {1, 1, 1, 1};
  // The grid keeps the owner test image's info, with size and spacing replaced by those for the
  // sampling spacing.
  ownerTest->SizeForSpacing(spacing, size);
  mevImageInfo grid;
  ownerTest->GetImageInfo(&grid);
  grid.SetSizeAndSpacing(size, spacing);
  ReleaseOtherMetrics();
  for (int i = 0; i < m_iNumberOfOthers; ++i) {
    mevMetricBase* copy = nullptr;
    m_pPrototype->CloneTo(copy);
    auto* metric = static_cast<mevMetricMIMatrix*>(copy);
    m_pOtherMetrics[i] = metric;
    PrintDebug("\t update other image %d and resample size %d %d %d %d\n", i, size[0], size[1], size[2], size[3]);
    mevImageDataT<short>& loaded = m_pOtherTestImages[i];
    m_ImageOtherTest[i].NewImage(&grid);
    m_ImageOtherTest[i].SetImageInfo(&grid);
    mevImageModelingLinearT<short, float> linear;
    linear.SetImage(&loaded);
    // The loaded image is resampled onto the grid by linear interpolation, with no transform
    // passed.
    linear.TransformImage(&m_ImageOtherTest[i], nullptr);
    // The extent mask takes the loaded image's geometry and is filled with 1 before the user mask
    // cuts it.
    m_ImageOtherTestMask[i].CloneFrom(&loaded);
    for (int k = 0; k < m_ImageOtherTestMask[i].GetNumberOfPixels(); ++k)
      m_ImageOtherTestMask[i].SetPixelByIndex(k, 1);
    PrintDebug("\t resample other image and it mask\n");
    CutExtentMaskByUserMask(i);
    metric->SetImages(&m_ImageOtherTest[i], &m_pOtherRefImages[i]);
    metric->SetMaskImages(&m_ImageOtherTestMask[i], m_pOtherRefMasks[i]);
    metric->SetSamplingSpacing(spacing[0], spacing[1], spacing[2], spacing[3]);
    metric->SetImageModeling(modelTest, modelRef);
    // All pairs share the owner's models and transformation object.
    metric->SetTransform(m_pOwner->GetTransform());
  }
  // Cleared only after every pair was rebuilt.
  m_bUpdateNeeded = false;
  PrintSuccess("update all the other images for current optimization of this metric\n");
}

double mevMetricMultiImageBase::GetOthersValue(double& value)
{
  value = 0.0;
  double sum = 0.0;
  for (int i = 0; i < m_iNumberOfOthers; ++i) {
    if (!m_pOtherMetrics[i])
      continue;
    double v = 0.0;
    const int c = m_pOtherMetrics[i]->GetValue(v);
    const double w = m_fWeights[i];
    std::ostringstream text;
    text << "\t\t " << i << "th other metric (" << m_pOtherMetrics[i]->GetMetricType() << "): weighted MI " << v
         << ", weight " << w;
    // With count weighting, a pair of weight 2, value 0.3 and 100 samples adds 60 to value and 200
    // to the returned weight.
    if (m_bWeightByCount) {
      value += w * v * c;
      sum += w * c;
      text << " x " << c;
    } else {
      value += w * v;
      sum += w;
    }
    PrintDebug("%s\n", text.str().c_str());
  }
  // The returned weight is what the caller divides by; value is left undivided.
  return sum;
}

double mevMetricMultiImageBase::GetOthersDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                                                            const mevTransformBase* steps)
{
  value = 0.0;
  double sum = 0.0;
  for (int i = 0; i < m_iNumberOfOthers; ++i) {
    if (!m_pOtherMetrics[i])
      continue;
    mevTransformBase* copy = nullptr;
    derivative->CloneTo(copy);
    auto* part = static_cast<mevGradientBase*>(copy);
    double v = 0.0;
    int c = 0;
    // A failing pair ends the loop with 0, while value, count and derivative keep what earlier
    // pairs added.
    if (!m_pOtherMetrics[i]->GetDerivativeAndValue(part, v, c, steps)) {
      delete copy;
      return 0.0;
    }
    const double w = m_fWeights[i];
    const double factor = m_bWeightByCount ? w * c : w;
    part->Multiply(static_cast<float>(factor));
    derivative->Add(part);
    delete copy;
    value += factor * v;
    sum += factor;
    // count is only added to here; the caller resets it.
    count += c;
    std::ostringstream text;
    text << "\t\t " << i << "th other metric (" << m_pOtherMetrics[i]->GetMetricType() << "): weighted MI " << v
         << ", weight " << w;
    if (m_bWeightByCount)
      text << " x " << c;
    PrintDebug("%s\n", text.str().c_str());
  }
  return sum;
}
