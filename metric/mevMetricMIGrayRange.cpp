// The gray-level ranges of the MI measures: the whole image range, the
// range of the sampled values, their 2 % tails, or a preset range; the bin
// widths follow the range.
#include "metric/mevMetricMIBase.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.h"
#include "image/mevPixelConversion.h"

// Records the type and clears the range flag so that PrecomputeGrayLevelRange sets it again; only
// type 5 reads the given ranges, and other types accept null pointers and answer true.
bool mevMetricMIBase::SetGrayLevelRangeType(int type, const short* testRange, const short* refRange)
{
  m_iGrayRangeType = type;
  m_bGrayRangeSet = false;
  if (type == 5) {
    if (!testRange || !refRange)
      return false;
    // A preset range must run upwards, or the bin arithmetic leaves the table.
    if (testRange[1] <= testRange[0] || refRange[1] <= refRange[0]) {
      PrintError("the preset intensity range %d to %d is empty\n", testRange[0], testRange[1]);
      return false;
    }
    m_sTestMin = testRange[0];
    m_sTestMax = testRange[1];
    m_sRefMin = refRange[0];
    m_sRefMax = refRange[1];
    m_bGrayRangeSet = true;
  }
  return true;
}

void mevMetricMIBase::CollectSampleValues(std::vector<float>& testValues, std::vector<float>& refValues)
{
  testValues.clear();
  refValues.clear();
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  // Without a test ROI both lists stay empty.
  if (!GetTestRoi(from, to))
    return;
  const mevTestSamples& samples = PrepareTestSamples(from, to);
  // Values are pushed in pairs, so index i of both lists is one sample.
  ForEachRefSample(samples, 0, samples.Count(), [&](long long i, float refValue) {
    testValues.push_back(samples.testValue[static_cast<size_t>(i)]);
    refValues.push_back(refValue);
  });
}

namespace {

// Cut the 2 % tails of a value histogram, then widen by two bins each side.
void TwoPercentRange(const std::vector<int>& values, short min, short max, int bins, short& low, short& high)
{
  // The histogram has one cell per value in [min, max]; values are clamped to at most max - 1, so
  // the top cell stays empty.
  const int cells = std::max(1, max - min + 1);
  std::vector<long long> histogram(static_cast<size_t>(cells), 0);
  for (int v : values) {
    const int clamped = std::min(std::max(v, static_cast<int>(min)), std::max(static_cast<int>(min), max - 1));
    ++histogram[static_cast<size_t>(clamped - min)];
  }
  // The threshold is 2 % of the count, rounded down; with no values nothing exceeds it, and the
  // range stays min to max before widening.
  const long long threshold = static_cast<long long>(0.02 * static_cast<double>(values.size()));
  int lowIndex = 0, highIndex = max - min;
  long long sum = 0;
  for (int i = 0; i < cells; ++i) {
    sum += histogram[static_cast<size_t>(i)];
    if (sum > threshold) {
      lowIndex = i;
      break;
    }
  }
  sum = 0;
  // The downward scan starts at the empty top cell, so high is the last value whose upper tail sum
  // exceeds the threshold.
  for (int i = max - min; i >= 0; --i) {
    sum += histogram[static_cast<size_t>(std::min(i, cells - 1))];
    if (sum > threshold) {
      highIndex = i;
      break;
    }
  }
  const double lowValue = min + lowIndex, highValue = min + highIndex;
  // The margin is two of (bins - 4) equal parts of the range, with 64 assumed for four or fewer
  // bins: for 64 bins, 100 to 1300 widens to 60 to 1340.
  const int usable = (bins > 4 ? bins : 64) - 4;
  const double margin = (highValue - lowValue) * 2.0 / usable;
  low = ClampToShort(std::trunc(lowValue - margin));
  high = ClampToShort(std::trunc(highValue + margin));
  PrintDebug(" \t 2%% image gray lever:%g to %g !\n", lowValue, highValue);
}

std::vector<int> AllPixels(const mevImageDataT<short>& image)
{
  return std::vector<int>(image.GetImageData(), image.GetImageData() + image.GetNumberOfPixels());
}

}  // namespace

bool mevMetricMIBase::PrecomputeGrayLevelRange()
{
  if (!m_pImageTest || !m_pImageRef || !m_pModelingTest || !m_pModelingRef || m_iNumberOfBins <= 0)
    return false;
  PrintDebug("type %d pre compute image gray lever !\n", m_iGrayRangeType);
  switch (m_iGrayRangeType) {
    case 1:
      // Type 1: the whole pixel range, with the upper bound one above the maximum.
      m_sTestMin = m_pImageTest->GetPixelMin();
      m_sTestMax = ClampToShort(m_pImageTest->GetPixelMax() + 1.0);
      m_sRefMin = m_pImageRef->GetPixelMin();
      m_sRefMax = ClampToShort(m_pImageRef->GetPixelMax() + 1.0);
      break;
    case 2: {
      std::vector<float> testValues, refValues;
      CollectSampleValues(testValues, refValues);
      // Type 2: the bounds start inverted at the image max and min, so the first sample narrows
      // them to its own value and the later ones widen them.
      m_sTestMin = m_pImageTest->GetPixelMax();
      m_sTestMax = m_pImageTest->GetPixelMin();
      m_sRefMin = m_pImageRef->GetPixelMax();
      m_sRefMax = m_pImageRef->GetPixelMin();
      for (size_t i = 0; i < testValues.size(); ++i) {
        const short t = ClampToShort(std::trunc(testValues[i]));
        const short r = ClampToShort(std::trunc(refValues[i]));
        m_sTestMin = std::min(m_sTestMin, t);
        m_sTestMax = std::max(m_sTestMax, t);
        m_sRefMin = std::min(m_sRefMin, r);
        m_sRefMax = std::max(m_sRefMax, r);
      }
      break;
    }
    case 3:
    case 4: {
      std::vector<int> testValues, refValues;
      // Type 3 uses every pixel and type 4 the sampled values truncated to integers; both then cut
      // the 2 % tails against the image's pixel range.
      if (m_iGrayRangeType == 3) {
        testValues = AllPixels(*m_pImageTest);
        refValues = AllPixels(*m_pImageRef);
      } else {
        std::vector<float> t, r;
        CollectSampleValues(t, r);
        for (size_t i = 0; i < t.size(); ++i) {
          testValues.push_back(static_cast<int>(t[i]));
          refValues.push_back(static_cast<int>(r[i]));
        }
      }
      TwoPercentRange(testValues, m_pImageTest->GetPixelMin(), m_pImageTest->GetPixelMax(), m_iNumberOfBins,
                      m_sTestMin, m_sTestMax);
      TwoPercentRange(refValues, m_pImageRef->GetPixelMin(), m_pImageRef->GetPixelMax(), m_iNumberOfBins, m_sRefMin,
                      m_sRefMax);
      break;
    }
    // Type 5 keeps the range stored by SetGrayLevelRangeType.
    case 5:
      break;
    default:
      return false;
  }
  PrintDebug(" pre compute test image gray lever:%d to %d !\n", m_sTestMin, m_sTestMax);
  PrintDebug(" pre compute ref image gray lever:%d to %d !\n", m_sRefMin, m_sRefMax);
  // The bin widths follow the new range before the flag marks it ready.
  UpdateBinWidths();
  m_bGrayRangeSet = true;
  return true;
}
