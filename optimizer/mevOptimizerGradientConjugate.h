#ifndef RAZOZO_OPTIMIZER_MEVOPTIMIZERGRADIENTCONJUGATE_H
#define RAZOZO_OPTIMIZER_MEVOPTIMIZERGRADIENTCONJUGATE_H

// The optimiser of every accepted transformation kind: the run of
// mevOptimizerGradient with a conjugate search direction whose hybrid
// coefficient max(0, min(beta_HS, beta_DY)) is never negative.

#include "optimizer/mevOptimizerGradient.h"

class mevOptimizerGradientConjugate : public mevOptimizerGradient
{
public:
  mevOptimizerBase* CloneTo(mevOptimizerBase*& dst) const override;
  float ComputeDirection(mevTransformBase* G0, mevTransformBase* G, mevTransformBase* D0,
                         mevTransformBase* D) override
  {
    return ComputeConjugateDirection(G0, G, D0, D);
  }
  virtual float ComputeConjugateDirection(mevTransformBase* G0, mevTransformBase* G, mevTransformBase* D0,
                                          mevTransformBase* D);
};

#endif
