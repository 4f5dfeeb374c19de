/*
 * Evaluates the phase metric over the test image's region of interest by mapping each grid sample
 * through the current transformation into the ref image and accumulating running sums. GetValue
 * checks its inputs and, when a phase image is empty, fills it through UpdatePhaseProcess.
 * ComputePhaseMetric then walks the grid, and GetPhaseMetricValue turns the Sums into the weighted
 * value. SetImages empties only the test phase image, so the ref phase image survives new levels
 * until something else empties it.
 */
#include "metric/mevMetricPhase.h"

#include <cmath>
#include <cstdlib>

#include "base/console.h"
#include "modeling/mevLinearSampler.h"

namespace {

float Linear(const mevImageDataT<float>& image, const float g[4])
{
  // Samples with clamped linear interpolation at the grid coordinates g (x, y, z, t); a new
  // sampler is built on every call.
  return mevLinearSampler<float>(image).ValueClamped(g[0], g[1], g[2], g[3]);
}

void Normalise(float v[3])
{
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector stays zero, so a point with no orientation later adds a cosine of 0 instead of
  // dividing by zero.
  if (length > 0.0f)
    for (int i = 0; i < 3; ++i)
      v[i] /= length;
}

double Correlation(double n, double xy, double xx, double yy, double x, double y)
{
  // Pearson coefficient from raw sums: each factor is a centred sum of squares, and a non-positive
  // product (a constant side, or rounding) gives 0. Example: n = 2 with pairs (0,0) and (2,2)
  // gives xx = yy = xy = 4 and x = y = 2, so v = 2·2 = 4 and the result is (4 - 2)/2 = 1.
  const double v = (xx - x * x / n) * (yy - y * y / n);
  return v > 0.0 ? (xy - x * y / n) / std::sqrt(v) : 0.0;
}

}  // namespace

mevMetricBase* mevMetricPhase::CloneTo(mevMetricBase*& dst) const
{
  // A given destination is reused and only a null one gets a new object; nothing beyond CopyBaseTo
  // is set here, so weights and filter settings are whatever dst already holds.
  if (!dst)
    dst = new mevMetricPhase;
  CopyBaseTo(dst);
  return dst;
}

bool mevMetricPhase::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  // A new level brings new (smoothed) images: the test phase is recomputed
  // at the next evaluation; the ref filter keeps its output.
  m_ImagePhaseTest.ReleaseImage();
  return mevMetricBase::SetImages(test, ref);
}

void mevMetricPhase::SetPhaseScale(float scale)
{
  // Phase images already computed are not released here, so they keep the old scale until they are
  // emptied.
  m_PhaseProcessTest.SetScale(scale);
  m_PhaseProcessRef.SetScale(scale);
}

void mevMetricPhase::SetWeights(float intensity, float phase, float orientation)
{
  m_fWeightIntensity = intensity;
  m_fWeightPhase = phase;
  m_fWeightOrientation = orientation;
}

// which selects the side: -1 the test side only, 1 or more the ref side only, and 0 or anything
// below -1 both sides, test first.
void mevMetricPhase::UpdatePhaseProcess(int which)
{
  auto update = [this](mevImageProcessPhaseT<short, float>& filter, mevImageDataT<short>* image,
                       mevImageDataT<float>& phase, float& min, float& max, float& width, float& phaseMin,
                       float& phaseMax, float& phaseWidth) {
    // The member phase image is given as the filter's output, which is what the IsEmpty checks in
    // GetValue later see filled.
    filter.SetImages(image, &phase);
    // A missing image or a failed run ends the whole process through std::exit(-1) rather than
    // returning an error to the caller.
    if (!image || !filter.Run()) {
      PrintError("the phase filter could not process the image\n");
      std::exit(-1);
    }
    min = image->GetPixelMin();
    max = image->GetPixelMax();
    // The width spans the range plus one over m_iNumberOfBins, so the maximum falls inside the
    // last bin: min 0, max 1023 and 64 bins give a width of 16.
    width = (max + 1 - min) / m_iNumberOfBins;
    phaseMin = phase.GetPixelMin();
    phaseMax = phase.GetPixelMax();
    phaseWidth = (phaseMax + 1 - phaseMin) / m_iNumberOfBins;
  };
  if (which < 1) {
    update(m_PhaseProcessTest, m_pImageTest, m_ImagePhaseTest, m_fTestMin, m_fTestMax, m_fTestBinWidth,
           m_fTestPhaseMin, m_fTestPhaseMax, m_fTestPhaseBinWidth);
    PrintSuccess("\t compute test image feature intensity and other phase information\n");
    if (which == -1)
      return;
  }
  update(m_PhaseProcessRef, m_pImageRef, m_ImagePhaseRef, m_fRefMin, m_fRefMax, m_fRefBinWidth, m_fRefPhaseMin,
         m_fRefPhaseMax, m_fRefPhaseBinWidth);
  PrintSuccess("\t compute ref image feature intensity and other phase information\n");
}

int mevMetricPhase::GetValue(double& value)
{
  value = 0.0;
  // A missing image or model gives value 0 and a sample count of 0.
  if (!m_pImageTest || !m_pImageRef || !m_pModelingTest || !m_pModelingRef)
    return 0;
  if (m_ImagePhaseTest.IsEmpty()) {
    PrintDebug("\t\t\t UpdatePhaseProcess test\n");
    UpdatePhaseProcess(-1);
  }
  if (m_ImagePhaseRef.IsEmpty()) {
    PrintDebug("\t\t\t UpdatePhaseProcess ref\n");
    UpdatePhaseProcess(1);
  }
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to))
    return 0;
  // The return value is the number of samples that passed every mask and bounds check.
  return ComputePhaseMetric(value, from[0], to[0], from[1], to[1], from[2], to[2], from[3], to[3]);
}

int mevMetricPhase::ComputePhaseMetric(double& value, float fromX, float toX, float fromY, float toY, float fromZ,
                                       float toZ, float fromT, float toT)
{
  PrintDebug("\t\t\t ComputePhaseMetric4D ref\n");
  Sums s;
  const float from[4] = {fromX, fromY, fromZ, fromT}, to[4] = {toX, toY, toZ, toT};
  // The filters' own masks are consulted only when m_iUsePhaseMask is non-zero, and they are
  // tested in world coordinates like the other masks.
  const mevImageDataT<short>* testPhaseMask = m_iUsePhaseMask ? m_PhaseProcessTest.GetMaskImage() : nullptr;
  const mevImageDataT<short>* refPhaseMask = m_iUsePhaseMask ? m_PhaseProcessRef.GetMaskImage() : nullptr;
  const mevImageDataT<float>* testOdd = m_PhaseProcessTest.GetOddImages();
  const mevImageDataT<float>* refOdd = m_PhaseProcessRef.GetOddImages();
  // At most three axes carry orientation; a 2-D image reads only two odd images and leaves the z
  // components 0.
  const int axes = m_iDimension < 3 ? m_iDimension : 3;
  const float* step = m_fSamplingStep;
  // A non-positive step on any axis would never advance its loop, so it yields value 0 with no
  // samples.
  if (step[0] <= 0 || step[1] <= 0 || step[2] <= 0 || step[3] <= 0)
    return 0;
  // Bounds are inclusive: from 0 to 4 with step 2 visits 0, 2 and 4 on that axis.
  for (float t = from[3]; t <= to[3]; t += step[3])
    for (float z = from[2]; z <= to[2]; z += step[2])
      for (float y = from[1]; y <= to[1]; y += step[1])
        for (float x = from[0]; x <= to[0]; x += step[0]) {
          const float g[4] = {x, y, z, t};
          float w[4] = {x, y, z, t};
          // g stays in test grid coordinates for sampling; w holds the same point in world
          // coordinates for the masks and the transformation.
          m_pImageTest->ImageToWorld(w);
          if (!IsInMaskWorld(m_pMaskTest, w[0], w[1], w[2], w[3])
              || (testPhaseMask && !IsInMaskWorld(testPhaseMask, w[0], w[1], w[2], w[3])))
            continue;
          float mapped[4] = {w[0], w[1], w[2], w[3]};
          TransformWorld(w, mapped);
          float refGrid[4] = {mapped[0], mapped[1], mapped[2], mapped[3]};
          m_pImageRef->WorldToImage(refGrid);
          // A point whose mapped position lies outside the ref image or any ref-side mask is
          // skipped and not counted in n.
          if (!m_pImageRef->InsideImage(static_cast<const float*>(refGrid))
              || !IsInMaskWorld(m_pMaskRef, mapped[0], mapped[1], mapped[2], mapped[3])
              || (refPhaseMask && !IsInMaskWorld(refPhaseMask, mapped[0], mapped[1], mapped[2], mapped[3])))
            continue;
          float direction[3] = {0, 0, 0}, refDirection[3] = {0, 0, 0};
          if (m_fWeightOrientation > 0.0f) {
            float o[3] = {0, 0, 0};
            for (int i = 0; i < axes; ++i) {
              // Test components are read at the grid point; ref components are read only where
              // refGrid lies inside refOdd[i] within its tolerance, and otherwise stay 0.
              o[i] = Linear(testOdd[i], g);
              if (refOdd[i].IsInsideTolerant(refGrid))
                refDirection[i] = Linear(refOdd[i], refGrid);
            }
            Normalise(o);
            // The test orientation is carried through the transformation by mapping the world
            // points one unit either side of w along o; their difference turns with any rotation,
            // and a translation cancels out.
            float plus[4] = {w[0] + o[0], w[1] + o[1], w[2] + o[2], w[3]};
            float minus[4] = {w[0] - o[0], w[1] - o[1], w[2] - o[2], w[3]};
            float plusMapped[4] = {plus[0], plus[1], plus[2], plus[3]};
            float minusMapped[4] = {minus[0], minus[1], minus[2], minus[3]};
            TransformWorld(plus, plusMapped);
            TransformWorld(minus, minusMapped);
            for (int i = 0; i < 3; ++i)
              direction[i] = plusMapped[i] - minusMapped[i];
            Normalise(direction);
            Normalise(refDirection);
          }
          if (m_fWeightIntensity > 0.0f) {
            // Intensities come from the modeling objects rather than the raw images: the test
            // value at its grid point, the ref value at the mapped grid point.
            const double tv = m_pModelingTest->GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]);
            const double rv = m_pModelingRef->GetPixelFloatValueWithCheck(refGrid[0], refGrid[1], refGrid[2], refGrid[3]);
            s.tr += tv * rv, s.tt += tv * tv, s.rr += rv * rv, s.t += tv, s.r += rv;
          }
          if (m_fWeightPhase > 0.0f) {
            const double p = Linear(m_ImagePhaseTest, g), q = Linear(m_ImagePhaseRef, refGrid);
            s.pq += p * q, s.pp += p * p, s.qq += q * q, s.p += p, s.q += q;
          }
          // Computed for every sample but added only when the orientation term is on; with that
          // term off both directions stay zero.
          const double cosine = direction[0] * refDirection[0] + direction[1] * refDirection[1]
                              + direction[2] * refDirection[2];
          if (m_fWeightOrientation > 0.0f)
            s.orientation += cosine;
          // n counts every accepted sample whichever terms are on, so all three terms share one
          // denominator.
          s.n += 1;
        }
  value = GetPhaseMetricValue(s);
  return static_cast<int>(s.n);
}

double mevMetricPhase::GetPhaseMetricValue(const Sums& s) const
{
  double value = 0.0;
  // No samples gives value 0.
  if (s.n <= 0)
    return value;
  // A term whose sum of squares is zero on either side, as for a constant image, adds nothing.
  if (m_fWeightIntensity > 0.0f && s.tt > 0 && s.rr > 0)
    value += m_fWeightIntensity * Correlation(s.n, s.tr, s.tt, s.rr, s.t, s.r);
  if (m_fWeightPhase > 0.0f && s.pp > 0 && s.qq > 0)
    value += m_fWeightPhase * Correlation(s.n, s.pq, s.pp, s.qq, s.p, s.q);
  // The mean cosine lies in [-1, 1] because both directions are unit or zero vectors.
  if (m_fWeightOrientation != 0.0f)
    value += m_fWeightOrientation * s.orientation / s.n;
  return value;
}
