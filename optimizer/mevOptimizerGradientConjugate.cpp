#include "optimizer/mevOptimizerGradientConjugate.h"

#include <memory>

#include "transform/mevTransformBase.h"

mevOptimizerBase* mevOptimizerGradientConjugate::CloneTo(mevOptimizerBase*& dst) const
{
  if (!dst)
    dst = new mevOptimizerGradientConjugate;
  return mevOptimizerGradient::CloneTo(dst);
}

// Directions point along the gradient (ascent), hence the minus signs: with
// d = -D these are the Dai-Yuan and Hestenes-Stiefel ratios of descent.
float mevOptimizerGradientConjugate::ComputeConjugateDirection(mevTransformBase* G0, mevTransformBase* G,
                                                               mevTransformBase* D0, mevTransformBase* D)
{
  mevTransformBase* copy = nullptr;
  G0->CloneTo(copy);
  std::unique_ptr<mevTransformBase> Y(copy);
  Y->Subtract(G, G0);
  const float a = D0->DotProduct(Y.get());
  float betaDY = 0.0f, betaHS = 0.0f;
  if (a != 0.0f) {
    const float norm = G->GetNorm();
    betaDY = -(norm * norm / a);
    betaHS = -(G->DotProduct(Y.get()) / a);
  }
  float beta = betaHS < betaDY ? betaHS : betaDY;
  if (beta < 0.0f)
    beta = 0.0f;
  D->Multiply(D0, beta);
  D->Add(G);
  G0->Multiply(G, 1.0f);
  D0->Multiply(D, 1.0f);
  return beta;
}
