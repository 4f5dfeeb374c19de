#ifndef RAZOZO_OPTIMIZER_MEVOPTIMIZERGRADIENT_H
#define RAZOZO_OPTIMIZER_MEVOPTIMIZERGRADIENT_H

// Regular-step gradient ascent with an optional line search. Each step asks
// the metric for value and derivative, shrinks the step length when the
// gradient turns back (regular rate > 1), moves along the normalised
// direction scaled by the per-parameter steps, and stops on the step budget,
// a stall, a zero gradient or a local optimum. The gradient object is owned.

#include "optimizer/mevOptimizerBase.h"

class mevOptimizerGradient : public mevOptimizerBase
{
public:
  mevTransformBase* m_pDeltaCostTransform = nullptr;  // owned
  float m_fRegularRate = 1.0f;
  float m_fStepLength = 1.0f;
  float m_fMinStepLength = 0.1f;
  float m_fRegriddingPortion = -1.0f;
  int m_iLineSearch = 0;
  int m_iMaxLineSearchSteps = 100;

  ~mevOptimizerGradient() override;
  void SetTransform(mevTransformBase* transform) override;
  std::string GetPrintString() const override;
  bool ReadFromStream(std::istream& in) override;
  void Run() override;
  mevOptimizerBase* CloneTo(mevOptimizerBase*& dst) const override;

  virtual void SetRegularRate(float rate) { m_fRegularRate = rate; }
  virtual float GetRegularRate() const { return m_fRegularRate; }
  virtual void SetStepLength(float length) { m_fStepLength = length; }
  virtual float GetStepLength() const { return m_fStepLength; }
  virtual void SetMinStepLength(float length) { m_fMinStepLength = length; }
  virtual float GetMinStepLength() const { return m_fMinStepLength; }
  virtual void SetRegriddingPortion(float portion) { m_fRegriddingPortion = portion; }
  virtual float GetRegriddingPortion() const { return m_fRegriddingPortion; }
  virtual float AdvanceStep(mevTransformBase* direction);
  virtual void SetLineSearch(int lineSearch) { m_iLineSearch = lineSearch; }
  virtual int GetLineSearch() const { return m_iLineSearch; }
  virtual void SetMaxLineSearchSteps(int steps) { m_iMaxLineSearchSteps = steps; }
  virtual int GetMaxLineSearchSteps() const { return m_iMaxLineSearchSteps; }
  // Regridding and concatenation belong to deformations, which this tool
  // refuses; for affine transformations the test answers false.
  virtual bool CheckRegridding(bool force);
  virtual bool ConcatenateTransforms() { return false; }
  virtual bool ConcatenateTransformsForward() { return ConcatenateTransforms(); }
  virtual bool ConcatenateTransformsNUpdate() { return false; }
  virtual float ComputeDirection(mevTransformBase* G0, mevTransformBase* G, mevTransformBase* D0, mevTransformBase* D);

protected:
  void CopyGradientTo(mevOptimizerGradient* dst) const;
};

#endif
