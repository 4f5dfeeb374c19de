#ifndef RAZOZO_METRIC_MEVMETRICCC_H
#define RAZOZO_METRIC_MEVMETRICCC_H

// The squared correlation coefficient ("-cc") or minus the sum of squared
// differences ("-ssd") of the sampled test and ref intensities; both grow as
// the images align. In feature-intensity mode both images are replaced by
// their local phase (x1000) before comparing. The feature images are owned.

#include "metric/mevMetricBase.h"

class mevMetricCC : public mevMetricBase
{
public:
  bool m_bCorrelation = true;
  int m_iNumberOfSamples = -1;
  double m_dSumTest = 0.0, m_dSumRef = 0.0;
  double m_dSumTestSquare = 0.0, m_dSumRefSquare = 0.0, m_dSumProduct = 0.0;
  double m_dCovariance = 0.0;
  double m_dVarianceProduct = 0.0;
  double m_dVarianceTest = 0.0, m_dVarianceRef = 0.0;
  double m_dCC2 = 0.0;
  double m_dMinusSSD = 0.0;
  double m_dCovarianceFactor = 0.0;
  double m_dCC2Factor = 0.0;
  float m_fFeatureScale = 0.0f;
  bool m_bUseFeatureIntensity = false;
  mevImageDataT<short> m_ImageFeatureTest;
  mevImageDataT<short> m_ImageFeatureRef;
  bool m_bFeatureComputed = false;

  // The guard of the correlation's denominator: the float nearest 1e-20.
  static constexpr double kVarianceGuard = static_cast<double>(1e-20f);

  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return "_CC_"; }
  int GetValue(double& value) override;
  bool SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref) override;

  virtual void SetCorrelationMode() { m_bCorrelation = true; }
  virtual void SetSquaredDifferenceMode() { m_bCorrelation = false; }
  virtual bool IsCorrelationMode() const { return m_bCorrelation; }
  virtual int ComputeStatistics();
  virtual bool SetFeatureIntensity(bool use, float scale);
  virtual bool GetUseFeatureIntensity() const { return m_bUseFeatureIntensity; }
  virtual float GetFeatureScale() const { return m_fFeatureScale; }
  virtual bool ComputeFeatureIntensityImages();

private:
  struct Sums
  {
    double n = 0, rt = 0, rr = 0, t = 0, r = 0, tt = 0;
  };
  // The five sums over the accepted samples, block by block in block order.
  Sums Accumulate();
  Sums m_BlockSums[kBlocksInFlight];
};

#endif
