/*
 * Supplies the step-budget, printing, stream-reading and copying behaviour shared by every
 * optimiser; the read order matches the printed order.
 */
#include "optimizer/mevOptimizerBase.h"

#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "base/mevTextLine.h"

void mevOptimizerBase::SetMaxSteps(int n)
{
  m_iMaxSteps = std::abs(n);
  // A negative n keeps its magnitude as the budget and switches the stall test off (0), a
  // non-negative one sets it to 6, so SetMaxSteps(-20) gives 20 steps with no stall stop; a stall
  // setting of -1 is left alone.
  if (m_iStallSteps != -1)
    SetStallSteps(n < 0 ? 0 : 6);
}

std::string mevOptimizerBase::GetPrintString() const
{
  return FormatText("#max steps#\n%i\n#current step#\n%i\n#direction#\n%f\n", m_iMaxSteps, m_iCurrentStep,
                    m_fDirection);
}

bool mevOptimizerBase::ReadFromStream(std::istream& in)
{
  if (ReadIntValue(in, m_iMaxSteps) && ReadIntValue(in, m_iCurrentStep) && ReadFloatValue(in, m_fDirection))
    return true;
  std::fputs("read mevOptimizerBase stream error!\n", stderr);
  return false;
}

mevOptimizerBase* mevOptimizerBase::CloneTo(mevOptimizerBase*& dst) const
{
  if (!dst)
    return nullptr;
  dst->m_bStopped = m_bStopped;
  dst->m_fDirection = m_fDirection;
  dst->m_iMaxSteps = m_iMaxSteps;
  dst->m_iCurrentStep = m_iCurrentStep;
  dst->m_pTransform = m_pTransform;
  dst->m_pMetric = m_pMetric;
  dst->m_pDifferentialStep = m_pDifferentialStep;
  dst->m_strName = m_strName;
  return dst;
}
