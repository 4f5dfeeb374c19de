#ifndef RAZOZO_METRIC_MEVMETRICPHASE_H
#define RAZOZO_METRIC_MEVMETRICPHASE_H

// Up to three weighted similarity terms ("-phase f [w1 w2 w3] [m]"): the
// correlation coefficient of the gray levels, that of the local-phase images
// (mevImageProcessPhaseT), and the mean cosine between the test image's
// local orientation (its Riesz direction carried through the
// transformation) and the ref image's. A weight of 0 removes its term and
// its work. The filters and phase images are owned.

#include "metric/mevMetricBase.h"
#include "process/mevImageProcessPhaseT.h"

class mevMetricPhase : public mevMetricBase
{
public:
  mevImageProcessPhaseT<short, float> m_PhaseProcessRef;
  mevImageProcessPhaseT<short, float> m_PhaseProcessTest;
  mevImageDataT<float> m_ImagePhaseTest;
  mevImageDataT<float> m_ImagePhaseRef;
  int m_iNumberOfBins = 64;
  float m_fTestMin = 0, m_fTestMax = 0, m_fRefMin = 0, m_fRefMax = 0;
  float m_fTestBinWidth = 0, m_fRefBinWidth = 0;
  float m_fTestPhaseMin = 0, m_fTestPhaseMax = 0, m_fRefPhaseMin = 0, m_fRefPhaseMax = 0;
  float m_fTestPhaseBinWidth = 0, m_fRefPhaseBinWidth = 0;
  float m_fWeightIntensity = 1.0f / 3.0f;
  float m_fWeightPhase = 1.0f / 3.0f;
  float m_fWeightOrientation = 1.0f / 3.0f;
  int m_iUsePhaseMask = 0;

  // The sums of one evaluation.
  struct Sums
  {
    double n = 0;
    double tr = 0, tt = 0, rr = 0, t = 0, r = 0;
    double pq = 0, pp = 0, qq = 0, p = 0, q = 0;
    double orientation = 0;
  };

  mevMetricBase* CloneTo(mevMetricBase*& dst) const override;
  std::string GetMetricType() const override { return "_PHASE_"; }
  int GetValue(double& value) override;
  bool SetImages(mevImageDataT<short>* test, mevImageDataT<short>* ref) override;

  virtual int ComputePhaseMetric(double& value, float fromX, float toX, float fromY, float toY, float fromZ, float toZ,
                                 float fromT, float toT);
  virtual void UpdatePhaseProcess(int which);
  virtual void SetPhaseScale(float scale);
  virtual mevImageProcessPhaseT<short, float>* GetPhaseProcessTest() { return &m_PhaseProcessTest; }
  virtual mevImageProcessPhaseT<short, float>* GetPhaseProcessRef() { return &m_PhaseProcessRef; }
  virtual void SetWeights(float intensity, float phase, float orientation);
  virtual void SetUsePhaseMask(int use) { m_iUsePhaseMask = use; }
  virtual double GetPhaseMetricValue(const Sums& sums) const;
};

#endif
