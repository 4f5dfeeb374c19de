/*
 * Scores intensity agreement as minus the root mean square of test-minus-ref differences over
 * whole-voxel samples of the test region, so a closer match gives a value nearer 0. Samples are
 * split into blocks, each writing its sums into a slot of the member arrays, and the second
 * callback adds the slots into the totals.
 */
#include "metric/mevMetricRMS.h"

#include <algorithm>
#include <cmath>

mevMetricBase* mevMetricRMS::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricRMS;
  CopyBaseTo(dst);
  return dst;
}

int mevMetricRMS::GetValue(double& value)
{
  value = 0.0;
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to))
    return 0;
  const mevTestSamples& samples = PrepareTestSamples(from, to, mevSamplePositions::WholeVoxels);
  const long long count = samples.Count();
  const float* testValue = samples.testValue.data();
  double sum = 0.0, n = 0.0;
  RunBlocksInOrder(
      count,
      [&](int slot, long long begin, long long end) {
        double blockSum = 0.0, blockCount = 0.0;
        ForEachRefSample(samples, begin, end,
                         [&blockSum, &blockCount, testValue](long long i, float refValue) __attribute__((always_inline)) {
                           const double d = static_cast<double>(testValue[i]) - refValue;
                           blockSum += d * d;
                           blockCount += 1.0;
                         });
        m_BlockSums[slot] = blockSum;
        m_BlockCounts[slot] = blockCount;
      },
      [&](int slot) {
        sum += m_BlockSums[slot];
        n += m_BlockCounts[slot];
      });
  // The sign is negated so that larger is better; with no ref sample the value stays 0. Example:
  // differences 3 and -4 give sqrt(25/2) ≈ 3.54 and a value of -3.54.
  if (n > 0.0)
    value = -std::sqrt(sum / n);
  return static_cast<int>(n);
}
