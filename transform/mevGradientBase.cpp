/*
 * Copies the gradient scale when a transformation is cloned, and fills this object's parameters
 * with central differences of a metric. It does this by perturbing the metric's own transformation
 * one parameter at a time and then restoring it.
 */
#include "transform/mevGradientBase.h"

mevTransformBase* mevGradientBase::CloneTo(mevTransformBase*& dst) const
{
  if (!mevTransformBase::CloneTo(dst))
    return nullptr;
  // The scale is copied only when the destination really is a gradient type.
  if (auto* gradient = dynamic_cast<mevGradientBase*>(dst))
    gradient->m_fGradientScale = m_fGradientScale;
  return dst;
}

bool mevGradientBase::ComputeGradientByDifference(mevObjective* metric, const mevTransformBase* steps)
{
  if (!metric)
    return false;
  mevTransformBase* p = metric->GetTransform();
  if (!p)
    return false;
  // Clears every parameter first, including any beyond the count of the metric's transformation.
  SetAllParameters(0.0f);
  for (int i = 0; i < p->GetNumberOfParameters(); ++i) {
    const float b = steps ? steps->GetParameterValue(i) : 1.0f;
    float entry = 0.0f;
    // A step of zero or less skips the parameter and leaves its entry at 0, so a step object can
    // switch parameters off.
    if (b > 0.0f) {
      const float original = p->GetParameterValue(i);
      double plus = 0.0, minus = 0.0;
      p->SetParameterValue(i, original + b);
      metric->GetValue(plus);
      p->SetParameterValue(i, original - b);
      metric->GetValue(minus);
      // Restored exactly: adding the step back could drift by a rounding.
      p->SetParameterValue(i, original);
      entry = static_cast<float>(plus - minus);
    }
    SetParameterValue(i, entry);
  }
  return true;
}
