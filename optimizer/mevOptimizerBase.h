#ifndef RAZOZO_OPTIMIZER_MEVOPTIMIZERBASE_H
#define RAZOZO_OPTIMIZER_MEVOPTIMIZERBASE_H

// What every optimiser shares: the metric, the transformation, the
// per-parameter step object, the step budget and the stop bookkeeping.
// Values are compared after multiplying by m_fDirection (1 maximises). The
// metric and transformations are not owned.

#include <istream>
#include <string>

class mevMetricBase;
class mevStepObserver;
class mevTransformBase;

class mevOptimizerBase
{
public:
  float m_fDirection = 1.0f;
  int m_iMaxSteps = 0;
  mevTransformBase* m_pTransform = nullptr;
  mevTransformBase* m_pDifferentialStep = nullptr;
  mevMetricBase* m_pMetric = nullptr;
  double m_dValue = 0.0;
  double m_dBestValue = 0.0;
  int m_iStallCount = 0;
  // Stop after this many steps without improvement; 0 switches the test
  // off; -1 keeps the value when SetMaxSteps is called.
  int m_iStallSteps = 6;
  int m_iCurrentStep = 0;
  bool m_bStopped = true;
  // Set when a run ended because the metric could not be evaluated.
  bool m_bFailed = false;
  std::string m_strName;
  // Normalise the search direction group by group, as the transformation
  // groups its parameters, instead of as one vector; set for each level.
  bool m_bGroupNormalisation = false;
  // Told the value at every step; not owned, null for none.
  mevStepObserver* m_pStepObserver = nullptr;

  virtual ~mevOptimizerBase() = default;
  virtual void SetMetric(mevMetricBase* metric) { m_pMetric = metric; }
  virtual void SetTransform(mevTransformBase* transform) { m_pTransform = transform; }
  virtual void SetDifferentialStep(mevTransformBase* steps) { m_pDifferentialStep = steps; }
  virtual void SetDirection(float direction) { m_fDirection = direction; }
  virtual void SetMaxSteps(int n);
  virtual std::string GetPrintString() const;
  virtual bool ReadFromStream(std::istream& in);
  virtual double GetValue() const { return m_dValue; }
  virtual int GetCurrentStep() const { return m_iCurrentStep; }
  virtual bool IsStopped() const { return m_bStopped; }
  virtual mevTransformBase* GetTransform() const { return m_pTransform; }
  virtual mevTransformBase* GetDifferentialStep() const { return m_pDifferentialStep; }
  virtual mevMetricBase* GetMetric() const { return m_pMetric; }
  virtual float GetDirection() const { return m_fDirection; }
  virtual void Run() = 0;
  virtual mevOptimizerBase* CloneTo(mevOptimizerBase*& dst) const;
  virtual void SetName(std::string name) { m_strName = name; }
  virtual std::string GetName() const { return m_strName; }
  virtual void SetGroupNormalisation(bool perGroup) { m_bGroupNormalisation = perGroup; }
  virtual bool GetGroupNormalisation() const { return m_bGroupNormalisation; }
  virtual void SetStallSteps(int steps) { m_iStallSteps = steps; }
  virtual int GetStallSteps() const { return m_iStallSteps; }
  void SetStepObserver(mevStepObserver* observer) { m_pStepObserver = observer; }
};

#endif
