#include "metric/mevMetricJE.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "image/mevTextLine.h"

namespace {

int ClampBin(float x, int bins)
{
  const int bin = static_cast<int>(x);
  return bin < 0 ? 0 : (bin > bins - 1 ? bins - 1 : bin);
}

}  // namespace

mevMetricBase* mevMetricJE::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricJE;
  CopyBaseTo(dst);
  if (auto* je = dynamic_cast<mevMetricJE*>(dst))
    je->m_iNumberOfBins = m_iNumberOfBins;
  return dst;
}

bool mevMetricJE::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  mevMetricBase::SetImages(test, ref);
  std::fputs("success: pre-compute image gray level!\n", stdout);
  m_bRowsValid = false;
  return PrecomputeGrayLevelRange();
}

bool mevMetricJE::PrecomputeGrayLevelRange()
{
  if (!m_pImageTest || !m_pImageRef)
    return false;
  auto range = [](const mevImageDataT<short>& image, short& low, short& high) {
    int min = 32767, max = 0;
    for (int i = 0; i < image.GetNumberOfPixels(); ++i) {
      min = std::min<int>(min, image.GetPixelByIndex(i));
      max = std::max<int>(max, image.GetPixelByIndex(i));
    }
    low = static_cast<short>(min);
    high = static_cast<short>(std::min(max + 1, 32767));
  };
  range(*m_pImageTest, m_sTestMin, m_sTestMax);
  range(*m_pImageRef, m_sRefMin, m_sRefMax);
  m_bRowsValid = false;
  return true;
}

int mevMetricJE::GetValue(double& value)
{
  value = 0.0;
  const int B = m_iNumberOfBins;
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (B < 1 || !GetTestRoi(from, to))
    return 0;
  const mevTestSamples& samples = PrepareTestSamples(from, to);
  const long long count = samples.Count();
  const float testWidth = static_cast<float>(m_sTestMax - m_sTestMin) / B;
  const float refWidth = static_cast<float>(m_sRefMax - m_sRefMin) / B;
  if (!m_bRowsValid || m_iRowsGeneration != samples.generation) {
    m_TestRows.resize(static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i)
      m_TestRows[static_cast<size_t>(i)] = ClampBin((samples.testValue[static_cast<size_t>(i)] - m_sTestMin) / testWidth, B);
    m_iRowsGeneration = samples.generation;
    m_bRowsValid = true;
  }
  const int blocks = BlockCount(count);
  const size_t cells = static_cast<size_t>(B) * static_cast<size_t>(B);
  m_BlockHistograms.assign(cells * static_cast<size_t>(blocks), 0.0f);
  const int* rows = m_TestRows.data();
  const float refMin = m_sRefMin;
  RunBlocks(blocks, [&](int block) {
    float* histogram = m_BlockHistograms.data() + cells * static_cast<size_t>(block);
    const long long begin = block * kSamplesPerBlock;
    const long long end = std::min(count, begin + kSamplesPerBlock);
    ForEachRefSample(samples, begin, end, [=](long long i, float refValue) __attribute__((always_inline)) {
      histogram[rows[i] * B + ClampBin((refValue - refMin) / refWidth, B)] += 1.0f;
    });
  });
  std::vector<float> joint(cells, 0.0f);
  m_pHistogram = joint.data();
  for (int block = 0; block < blocks; ++block)
    for (size_t c = 0; c < cells; ++c)
      joint[c] += m_BlockHistograms[cells * static_cast<size_t>(block) + c];
  float N = 0.0f;
  for (float h : joint)
    N += h;
  if (N > 0.0f) {
    const float logN = std::log(N);
    float rowSum = 0.0f, columnSum = 0.0f, jointSum = 0.0f;
    for (int r = 0; r < B; ++r) {
      float s = 0.0f;
      for (int c = 0; c < B; ++c)
        s += joint[static_cast<size_t>(r * B + c)];
      if (s > 0.0f)
        rowSum += s * std::log(s);
    }
    for (int c = 0; c < B; ++c) {
      float s = 0.0f;
      for (int r = 0; r < B; ++r)
        s += joint[static_cast<size_t>(r * B + c)];
      if (s > 0.0f)
        columnSum += s * std::log(s);
    }
    for (float h : joint)
      if (h > 0.0f)
        jointSum += h * std::log(h);
    m_fEntropyTest = logN - rowSum / N;
    m_fEntropyRef = logN - columnSum / N;
    m_fEntropyJoint = logN - jointSum / N;
    value = -static_cast<double>(m_fEntropyJoint);
  }
  m_pHistogram = nullptr;
  return static_cast<int>(N);
}

std::string mevMetricJE::GetPrintString() const
{
  return mevMetricBase::GetPrintString() + FormatText("#number of histogtrambin#\n%i\n", m_iNumberOfBins);
}

bool mevMetricJE::ReadFromStream(std::istream& in)
{
  if (!mevMetricBase::ReadFromStream(in))
    return false;
  if (ReadIntValue(in, m_iNumberOfBins))
    return true;
  std::fputs("read mevMetricJE stream error!\n", stderr);
  return false;
}
