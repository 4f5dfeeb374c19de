#ifndef RAZOZO_METRIC_MEVMETRICJE_H
#define RAZOZO_METRIC_MEVMETRICJE_H

// Minus the joint entropy of the sampled test and ref intensities ("-je",
// "-JE hb"), from a single-precision joint histogram with B bins per image
// over each whole image's range [min, max + 1). Bin indices are kept inside
// the table. Each sample block fills its own histogram (no more than
// kBlocksInFlight at once); the histograms are summed in block order.

#include "metric/mevMetricBase.h"

class mevMetricJE : public mevMetricBase
{
public:
  int m_iNumberOfBins = 64;
  short m_sTestMin = 0, m_sTestMax = 4095;
  short m_sRefMin = 0, m_sRefMax = 4095;
  float m_fEntropyTest = 0.0f, m_fEntropyRef = 0.0f, m_fEntropyJoint = 0.0f;
  float* m_pHistogram = nullptr;  // exists only during an evaluation

  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return "_JE_"; }
  int GetValue(double& value) override;
  bool SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref) override;
  std::string GetPrintString() const override;
  bool ReadFromStream(std::istream& in) override;

  virtual bool PrecomputeGrayLevelRange();

private:
  std::vector<float> m_BlockHistograms;  // kBlocksInFlight partial tables
  std::vector<float> m_Joint;
  std::vector<int> m_TestRows;
  unsigned long long m_iRowsGeneration = 0;
  bool m_bRowsValid = false;
};

#endif
