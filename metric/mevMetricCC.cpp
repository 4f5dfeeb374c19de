/*
 * Scores how well sampled test and ref intensities agree, either as the squared correlation
 * coefficient or as minus the sum of squared differences. Accumulate takes the cached test samples
 * of the test ROI and pairs each with a ref value through ForEachRefSample, block by block. It
 * sums n, Σt, Σr, Σtt, Σrr and Σrt in block order. GetValue turns these sums into the score, and
 * ComputeStatistics keeps them and the derived variances in members. In feature-intensity mode,
 * SetImages and SetFeatureIntensity swap both image pointers for owned phase images and invalidate
 * the sample cache.
 */
#include "metric/mevMetricCC.h"

#include <algorithm>

#include "base/console.h"
#include "image/mevPixelConversion.h"
#include "process/mevImageProcessPhaseT.h"

mevMetricBase* mevMetricCC::CloneTo(mevMetricBase*& dst) const
{
  // A null dst is allocated here and returned, and the caller then owns it.
  if (!dst)
    dst = new mevMetricCC;
  CopyBaseTo(dst);
  // When dst is another metric type, only the base fields are copied and the CC fields are left
  // alone.
  auto* cc = dynamic_cast<mevMetricCC*>(dst);
  if (!cc)
    return dst;
  cc->m_bCorrelation = m_bCorrelation;
  cc->m_iNumberOfSamples = m_iNumberOfSamples;
  cc->m_dSumTest = m_dSumTest, cc->m_dSumRef = m_dSumRef;
  cc->m_dSumTestSquare = m_dSumTestSquare, cc->m_dSumRefSquare = m_dSumRefSquare, cc->m_dSumProduct = m_dSumProduct;
  cc->m_dCovariance = m_dCovariance, cc->m_dVarianceProduct = m_dVarianceProduct;
  cc->m_dVarianceTest = m_dVarianceTest, cc->m_dVarianceRef = m_dVarianceRef;
  cc->m_dCC2 = m_dCC2, cc->m_dMinusSSD = m_dMinusSSD;
  cc->m_dCovarianceFactor = m_dCovarianceFactor, cc->m_dCC2Factor = m_dCC2Factor;
  cc->m_fFeatureScale = m_fFeatureScale;
  cc->m_bUseFeatureIntensity = m_bUseFeatureIntensity;
  cc->m_ImageFeatureTest.CloneFrom(&m_ImageFeatureTest);
  cc->m_ImageFeatureRef.CloneFrom(&m_ImageFeatureRef);
  cc->m_bFeatureComputed = m_bFeatureComputed;
  // The clone's pointers are aimed at its own copied feature images, so the clone does not refer
  // to this object's members.
  if (m_bUseFeatureIntensity && m_bFeatureComputed) {
    cc->m_pImageTest = &cc->m_ImageFeatureTest;
    cc->m_pImageRef = &cc->m_ImageFeatureRef;
  }
  return dst;
}

bool mevMetricCC::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  // The flag is cleared first so that the new images get their own feature images.
  // ComputeFeatureIntensityImages returns false when feature mode is off, but SetImages still
  // reports success in that case.
  m_bFeatureComputed = false;
  if (!mevMetricBase::SetImages(test, ref))
    return false;
  ComputeFeatureIntensityImages();
  return true;
}

mevMetricCC::Sums mevMetricCC::Accumulate()
{
  Sums total;
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to))
    return total;
  const mevTestSamples& samples = PrepareTestSamples(from, to);
  const long long count = samples.Count();
  const float* testValue = samples.testValue.data();
  RunBlocksInOrder(
      count,
      [&](int slot, long long begin, long long end) {
        Sums sums;
        // ForEachRefSample calls back only for the accepted samples in [begin, end), with i
        // indexing testValue, so n counts only those samples.
        ForEachRefSample(samples, begin, end, [&sums, testValue](long long i, float refValue) __attribute__((always_inline)) {
          const double t = testValue[i], r = refValue;
          sums.n += 1;
          sums.rt += r * t;
          sums.rr += r * r;
          sums.t += t;
          sums.r += r;
          sums.tt += t * t;
        });
        // The partial sums go into per-slot storage, which the merge step reads after the batch,
        // before the slot is reused.
        m_BlockSums[slot] = sums;
      },
      [&](int slot) {
        const Sums& s = m_BlockSums[slot];
        total.n += s.n, total.rt += s.rt, total.rr += s.rr;
        total.t += s.t, total.r += s.r, total.tt += s.tt;
      });
  return total;
}

int mevMetricCC::GetValue(double& value)
{
  value = 0.0;
  // In feature mode, until the phase images exist the value is 0 and no samples are reported.
  if (m_bUseFeatureIntensity && !m_bFeatureComputed)
    return 0;
  const Sums s = Accumulate();
  if (s.n == 0)
    return 0;
  if (m_bCorrelation) {
    // c is n times the covariance. For r = {1,2,3} and t = {2,4,6}: Σr = 6, Σt = 12, Σrt = 28, Σrr
    // = 14, Σtt = 56. That gives c = 4, and the variance terms are 2 and 8, so value = 16/(16 +
    // guard) ≈ 1.
    const double c = s.rt - s.r * s.t / s.n;
    value = c * c / ((s.rr - s.r * s.r / s.n) * (s.tt - s.t * s.t / s.n) + kVarianceGuard);
  } else {
    // This equals −Σ(r−t)². With the same samples, 56 − 14 − 56 = −14 = −(1 + 4 + 9).
    value = 2.0 * s.rt - (s.rr + s.tt);
  }
  // The sample count is truncated to int and doubles as the success indicator; 0 means nothing was
  // sampled.
  return static_cast<int>(s.n);
}

int mevMetricCC::ComputeStatistics()
{
  const Sums s = Accumulate();
  m_iNumberOfSamples = static_cast<int>(s.n);
  m_dSumProduct = s.rt, m_dSumRefSquare = s.rr, m_dSumTest = s.t, m_dSumRef = s.r, m_dSumTestSquare = s.tt;
  // When no sample is accepted, the derived members keep their previous values and only the raw
  // sums and the count are overwritten.
  if (s.n > 0) {
    m_dVarianceRef = s.rr - s.r * s.r / s.n;
    m_dCovariance = s.rt - s.r * s.t / s.n;
    m_dVarianceTest = s.tt - s.t * s.t / s.n;
    m_dVarianceProduct = m_dVarianceRef * m_dVarianceTest;
    m_dMinusSSD = 2.0 * s.rt - s.tt - s.rr;
    m_dCC2 = m_dCovariance * m_dCovariance / (m_dVarianceRef * m_dVarianceTest);
    m_dCovarianceFactor = 2.0 * m_dCovariance / (m_dVarianceRef * m_dVarianceTest);
    m_dCC2Factor = 2.0 * m_dCC2 / m_dVarianceRef;
  }
  return m_iNumberOfSamples;
}

bool mevMetricCC::SetFeatureIntensity(bool use, float scale)
{
  m_bUseFeatureIntensity = use;
  m_fFeatureScale = scale;
  // Returns false when use is false, when either image is missing, or when the features were
  // already computed.
  return ComputeFeatureIntensityImages();
}

bool mevMetricCC::ComputeFeatureIntensityImages()
{
  // The m_bFeatureComputed check keeps a second call from computing phase again on images that are
  // already phase images.
  if (!m_pImageTest || !m_pImageRef || !m_bUseFeatureIntensity || m_bFeatureComputed)
    return false;
  PrintSuccess("\t to compute test and ref image feature intensity ... \n");
  // The phase image (radians) times 1000, truncated to 16 bits.
  auto feature = [this](mevImageDataT<short>* image, mevImageDataT<short>& out) {
    mevImageProcessPhaseT<short, float> filter;
    // The filter scale is expressed in voxels along x: a feature scale of 2 with a spacing of 0.5
    // gives 4.
    filter.SetScale(m_fFeatureScale / image->m_ImageInfo.m_fSpacing[0]);
    mevImageDataT<float> phase;
    filter.SetImages(image, &phase);
    if (!filter.Run() || !out.NewImage(&phase.m_ImageInfo))
      return false;
    for (int i = 0; i < phase.GetNumberOfPixels(); ++i)
      out.SetPixelByIndex(i, TruncateToShort(phase.GetPixelByIndex(i) * 1000.0));
    return true;
  };
  if (!feature(m_pImageTest, m_ImageFeatureTest))
    return false;
  // The test pointer is switched before the ref feature is computed. If the ref step fails, the
  // test pointer stays on the feature image while m_bFeatureComputed stays false.
  m_pImageTest = &m_ImageFeatureTest;
  PrintSuccess("\t compute test image feature intensity finished\n");
  if (!feature(m_pImageRef, m_ImageFeatureRef))
    return false;
  m_pImageRef = &m_ImageFeatureRef;
  PrintSuccess("\t compute ref image feature intensity finished\n");
  // The modelling objects are repointed because the sample values are read through them.
  if (m_pModelingTest)
    m_pModelingTest->SetImage(m_pImageTest);
  if (m_pModelingRef)
    m_pModelingRef->SetImage(m_pImageRef);
  // The cached test values came from the previous test image, so the cache must be rebuilt.
  InvalidateTestSamples();
  m_bFeatureComputed = true;
  return true;
}
