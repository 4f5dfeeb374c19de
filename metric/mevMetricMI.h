#ifndef RAZOZO_METRIC_MEVMETRICMI_H
#define RAZOZO_METRIC_MEVMETRICMI_H

// Mutual information with an optional semi-local ("mixture") mode: in mode 3
// with -1 <= lambda < 0 the joint table of one region is built from images
// resampled on a coarse grid, weighted by a distance kernel around the
// region's centre. In every other case it computes what mevMetricMIBase does.

#include "metric/mevMetricMIBase.h"

class mevMetricMI : public mevMetricMIBase
{
public:
  int m_iMIMode = 2;
  float m_fLambda = 1.0f;
  float m_fSemiSpacing[4] = {4, 4, 4, 4};
  float m_fSemiRadius[3] = {1e20f, 1e20f, 1e20f};
  int m_iKernelType = -1;
  mevImageDataT<short> m_ImageSemiTest;
  mevImageDataT<short> m_ImageSemiRef;
  mevImageDataT<float> m_ImageSemiWeight;

  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override;
  int ComputeGlobalPDF() override;
  int ComputeJointPDFWithMask(mevImageDataT<short>* maskTest, double*& pdf, double& total) override;

protected:
  void CopyMITo(mevMetricMI* dst) const;
  bool IsSemiLocal() const { return m_iMIMode == 3 && m_fLambda >= -1.0f && m_fLambda < 0.0f; }
  // Weight of a node at distance d from the region centre.
  float SemiDistanceToWeight(float d) const;
};

#endif
