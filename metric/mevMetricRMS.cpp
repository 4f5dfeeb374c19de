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
  const int blocks = BlockCount(count);
  m_BlockSums.assign(static_cast<size_t>(blocks), 0.0);
  m_BlockCounts.assign(static_cast<size_t>(blocks), 0.0);
  const float* testValue = samples.testValue.data();
  RunBlocks(blocks, [&](int block) {
    double sum = 0.0, n = 0.0;
    const long long begin = block * kSamplesPerBlock;
    const long long end = std::min(count, begin + kSamplesPerBlock);
    ForEachRefSample(samples, begin, end, [&sum, &n, testValue](long long i, float refValue) __attribute__((always_inline)) {
      const double d = static_cast<double>(testValue[i]) - refValue;
      sum += d * d;
      n += 1.0;
    });
    m_BlockSums[static_cast<size_t>(block)] = sum;
    m_BlockCounts[static_cast<size_t>(block)] = n;
  });
  double sum = 0.0, n = 0.0;
  for (int block = 0; block < blocks; ++block) {
    sum += m_BlockSums[static_cast<size_t>(block)];
    n += m_BlockCounts[static_cast<size_t>(block)];
  }
  if (n > 0.0)
    value = -std::sqrt(sum / n);
  return static_cast<int>(n);
}
