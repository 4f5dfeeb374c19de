/*
 * Scores alignment as minus the joint entropy of sampled test and ref intensities. SetImages
 * records each image's gray range. GetValue bins the cached test samples into row indices once per
 * sample generation, then fills one B×B float histogram per block with the ref bins through
 * RunBlocksInOrder. These histograms are summed in block order into m_Joint, and TableEntropies
 * turns that table into entropies. m_pHistogram points at m_Joint only while GetValue runs. The
 * bin count is the one field this class adds to printing, reading and cloning.
 */
#include "metric/mevMetricJE.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "base/mevTextLine.h"
#include "metric/mevJointBinning.h"

mevMetricBase* mevMetricJE::CloneTo(mevMetricBase*& dst) const
{
  if (!dst)
    dst = new mevMetricJE;
  CopyBaseTo(dst);
  // When dst is another metric type, only the base fields are copied.
  if (auto* je = dynamic_cast<mevMetricJE*>(dst))
    je->m_iNumberOfBins = m_iNumberOfBins;
  return dst;
}

bool mevMetricJE::SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref)
{
  // The base result is ignored. The return value is false only when an image pointer is null.
  mevMetricBase::SetImages(test, ref);
  std::fputs("success: pre-compute image gray level!\n", stdout);
  // The cached test rows depend on the test range, so they must be rebuilt.
  m_bRowsValid = false;
  return PrecomputeGrayLevelRange();
}

bool mevMetricJE::PrecomputeGrayLevelRange()
{
  if (!m_pImageTest || !m_pImageRef)
    return false;
  auto range = [](const mevImageDataT<short>& image, short& low, short& high) {
    // max starts at 0, so for pixels all at −5 the range is [−5, 1); for pixels from −5 to 100 it
    // is [−5, 101).
    int min = 32767, max = 0;
    for (int i = 0; i < image.GetNumberOfPixels(); ++i) {
      min = std::min<int>(min, image.GetPixelByIndex(i));
      max = std::max<int>(max, image.GetPixelByIndex(i));
    }
    low = static_cast<short>(min);
    // The upper bound is one past the maximum, capped at 32767 so that it still fits in a short.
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
  const mevBinAxis testAxis(m_sTestMin, m_sTestMax, BinWidth(static_cast<float>(m_sTestMax - m_sTestMin), B), B);
  const mevBinAxis refAxis(m_sRefMin, m_sRefMax, BinWidth(static_cast<float>(m_sRefMax - m_sRefMin), B), B);
  // Test rows are rebuilt whenever the sample cache has been regenerated or the gray range has
  // changed. Between those events, each evaluation only bins the ref side.
  if (!m_bRowsValid || m_iRowsGeneration != samples.generation) {
    m_TestRows.resize(static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i)
      m_TestRows[static_cast<size_t>(i)] = testAxis.ClampedBin(samples.testValue[static_cast<size_t>(i)]);
    m_iRowsGeneration = samples.generation;
    m_bRowsValid = true;
  }
  const size_t cells = static_cast<size_t>(B) * static_cast<size_t>(B);
  // The block buffers only grow; kBlocksInFlight tables of B² cells sit side by side, one per
  // slot.
  if (m_BlockHistograms.size() < cells * kBlocksInFlight)
    m_BlockHistograms.resize(cells * kBlocksInFlight);
  m_Joint.assign(cells, 0.0f);
  const int* rows = m_TestRows.data();
  RunBlocksInOrder(
      count,
      [&](int slot, long long begin, long long end) {
        float* histogram = m_BlockHistograms.data() + cells * static_cast<size_t>(slot);
        std::fill(histogram, histogram + cells, 0.0f);
        ForEachRefSample(samples, begin, end, [=](long long i, float refValue) __attribute__((always_inline)) {
          // The row comes from the test bin and the column from the ref bin. ClampedBin keeps both
          // indices inside [0, B).
          histogram[rows[i] * B + refAxis.ClampedBin(refValue)] += 1.0f;
        });
      },
      [&](int slot) {
        const float* histogram = m_BlockHistograms.data() + cells * static_cast<size_t>(slot);
        for (size_t c = 0; c < cells; ++c)
          m_Joint[c] += histogram[c];
      });
  m_pHistogram = m_Joint.data();
  float N = 0.0f;
  for (float h : m_Joint)
    N += h;
  // With no accepted samples, value stays 0 and the entropies keep their previous values.
  if (N > 0.0f) {
    TableEntropies(m_Joint.data(), B, N, m_fEntropyTest, m_fEntropyRef, m_fEntropyJoint);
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
  // The bin count is read right after the base fields, in the order GetPrintString writes them.
  if (ReadIntValue(in, m_iNumberOfBins))
    return true;
  std::fputs("read mevMetricJE stream error!\n", stderr);
  return false;
}
