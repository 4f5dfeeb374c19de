#ifndef RAZOZO_TRANSFORM_MEVGRADIENTBASE_H
#define RAZOZO_TRANSFORM_MEVGRADIENTBASE_H

// The layer beneath every transformation whose parameters are optimised: it
// forms the derivative of a metric by central differences of its value.

#include "transform/mevObjective.h"
#include "transform/mevTransformBase.h"

class mevGradientBase : public mevTransformBase
{
public:
  float m_fGradientScale = 0.0f;

  mevTransformBase* CloneTo(mevTransformBase*& dst) const override;

  // Fills this object, parameter by parameter, with metric(p + s) - metric(p - s)
  // for every positive step s of `steps` (1 when null); not divided by 2s.
  virtual bool ComputeGradientByDifference(mevObjective* metric, const mevTransformBase* steps);
  // Only free-form deformations use a gradient mask.
  virtual bool SetGradientMask() { return false; }
  virtual void SetGradientScale(float scale) { m_fGradientScale = scale; }
};

#endif
