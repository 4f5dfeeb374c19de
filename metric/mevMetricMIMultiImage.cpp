/*
 * Averages the matrix MI of this object's own image pair with that of the further pairs kept by
 * the multiple-image base, for both the value and the affine derivative. Each evaluation first
 * lets the base rebuild the further pairs when the update flag is raised. The image, mask,
 * transformation and spacing setters raise that flag. The own pair enters with weight 1, times its
 * sample count when weighting by count.
 */
#include "metric/mevMetricMIMultiImage.h"

#include <cstdio>
#include <sstream>

#include "base/console.h"
#include "transform/mevTransformAffine.h"

namespace {

void PrintOwnPair(double value, int count, bool weightByCount, bool derivative)
{
  if (g_iVerbose <= 1)
    return;
  std::ostringstream text;
  text << "\t\t " << (derivative ? " " : "") << "basic metric: weighted MI " << value << ", weight 1";
  if (weightByCount)
    text << " x " << count;
  PrintDebug("%s\n", text.str().c_str());
}

void PrintWeighted(double value)
{
  if (g_iVerbose <= 1)
    return;
  std::ostringstream text;
  text << value;
  PrintDebug("-------- metric weighted MI %s \n", text.str().c_str());
}

}  // namespace

mevMetricBase* mevMetricMIMultiImage::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricMIMultiImage;
  // The matrix part is copied first; the multi-image part is copied only when the target also
  // derives from the multiple-image base.
  mevMetricMIMatrix::CloneTo(dst);
  if (auto* multi = dynamic_cast<mevMetricMultiImageBase*>(dst))
    mevMetricMultiImageBase::CloneTo(multi);
  return dst;
}

int mevMetricMIMultiImage::GetValue(double& value)
{
  UpdateOtherImages(m_bUpdateNeeded);
  // The others return their total weight and leave their weighted sum, not yet divided, in value.
  double sum = GetOthersValue(value);
  double own = 0.0;
  const int count = mevMetricMIMatrix::GetValue(own);
  if (m_bWeightByCount) {
    value += static_cast<double>(count) * own;
    sum += count;
  } else {
    value += own;
    sum += 1.0;
  }
  PrintOwnPair(own, count, m_bWeightByCount != 0, false);
  // For example, unweighted others of value 0.4 and 0.6 give 1.0 with weight 2. An own value of
  // 0.7 makes 1.7 over 3, so value becomes about 0.567.
  if (sum > 0.0)
    value /= sum;
  PrintWeighted(value);
  return static_cast<int>(sum);
}

bool mevMetricMIMultiImage::GetDerivativeAndValue(mevGradientBase* derivative, double& value, int& count,
                                                  const mevTransformBase* steps)
{
  if (!dynamic_cast<mevTransformAffine*>(derivative)) {
    PrintError("derivative transform object in get derivative and value\n");
    return false;
  }
  UpdateOtherImages(m_bUpdateNeeded);
  value = 0.0;
  count = 0;
  // Zeroed here because the others and the own pair both add into it.
  derivative->SetAllParameters(0.0f);
  double sum = GetOthersDerivativeAndValue(derivative, value, count, steps);
  // A failing other pair, or a zero total weight from the others, ends the call with false before
  // the own pair is evaluated.
  if (sum <= 0.0)
    return false;
  mevTransformBase* copy = nullptr;
  // The own derivative goes into a clone so it can be scaled by its count before being added.
  derivative->CloneTo(copy);
  auto* own = static_cast<mevGradientBase*>(copy);
  double ownValue = 0.0;
  int ownCount = 0;
  const bool ok = mevMetricMIMatrix::GetDerivativeAndValue(own, ownValue, ownCount, steps);
  if (ok) {
    if (m_bWeightByCount) {
      own->Multiply(static_cast<float>(ownCount));
      value += ownValue * ownCount;
      sum += ownCount;
    } else {
      value += ownValue;
      sum += 1.0;
    }
    derivative->Add(own);
    count += ownCount;
    PrintOwnPair(ownValue, ownCount, m_bWeightByCount != 0, true);
  }
  delete copy;
  if (sum > 0.0) {
    value /= sum;
    // The derivative is divided by the same total weight as the value.
    derivative->Multiply(static_cast<float>(1.0 / sum));
  }
  PrintWeighted(value);
  return true;
}

bool mevMetricMIMultiImage::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  const bool ok = mevMetricMIMatrix::SetImages(test, ref);
  SetUpdateNeeded(true);
  return ok;
}

bool mevMetricMIMultiImage::SetMaskImages(mevImageDataT<short>* maskTest, mevImageDataT<short>* maskRef)
{
  const bool ok = mevMetricMIMatrix::SetMaskImages(maskTest, maskRef);
  SetUpdateNeeded(true);
  return ok;
}

// Only a new spacing marks the pairs: resampling the own test image to the
// sampling spacing re-applies the same spacing on every first evaluation.
void mevMetricMIMultiImage::SetSamplingSpacing(float sx, float sy, float sz, float st)
{
  const float* old = GetSamplingSpacing();
  const bool changed = old[0] != sx || old[1] != sy || old[2] != sz || old[3] != st;
  mevMetricMIMatrix::SetSamplingSpacing(sx, sy, sz, st);
  if (changed)
    SetUpdateNeeded(true);
}

void mevMetricMIMultiImage::SetTransform(mevTransformBase* t)
{
  mevMetricMIMatrix::SetTransform(t);
  SetUpdateNeeded(true);
}
