#ifndef RAZOZO_METRIC_MEVMETRICRMS_H
#define RAZOZO_METRIC_MEVMETRICRMS_H

// Minus the root mean square of the intensity differences ("-rms"), sampled
// on whole test voxels. The free-form-deformation side of this measure in
// the class library carries nothing this tool reads; only its type string
// ("_FFD_") remains.

#include "metric/mevMetricBase.h"

class mevMetricRMS : public mevMetricBase
{
public:
  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return "_RMS__FFD_"; }
  int GetValue(double& value) override;

private:
  double m_BlockSums[kBlocksInFlight] = {};
  double m_BlockCounts[kBlocksInFlight] = {};
};

#endif
