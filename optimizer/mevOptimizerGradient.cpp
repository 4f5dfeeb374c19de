/*
 * Runs a gradient ascent in which each step asks the metric for value and derivative into an owned
 * gradient object, then derives a direction, normalises it and advances the transformation. Zeroed
 * copies of the transformation serve as parameter vectors for the previous gradient, the previous
 * direction and the current direction. With a regular rate above 1, the previous gradient detects
 * a reversal, which divides the step length. AdvanceStep then moves the transformation itself,
 * once or through a line search, and its returned count decides whether Run goes on.
 */
#include "optimizer/mevOptimizerGradient.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

#include "base/console.h"
#include "base/mevTextLine.h"
#include "metric/mevMetricBase.h"
#include "optimizer/mevStepObserver.h"
#include "transform/mevGradientBase.h"

namespace {

// A zeroed copy of a transformation, to serve as a parameter vector.
std::unique_ptr<mevTransformBase> ZeroedCopy(const mevTransformBase* t)
{
  mevTransformBase* copy = nullptr;
  // The copy comes from the transformation's own CloneTo, so it has the same parameter layout; a
  // failed clone yields a null pointer, which Run checks.
  t->CloneTo(copy);
  if (copy)
    copy->SetAllParameters(0.0f);
  return std::unique_ptr<mevTransformBase>(copy);
}

}  // namespace

mevOptimizerGradient::~mevOptimizerGradient()
{
  // The gradient object is created by SetTransform or Run and belongs to this optimiser alone.
  delete m_pDeltaCostTransform;
}

void mevOptimizerGradient::SetTransform(mevTransformBase* transform)
{
  m_pTransform = transform;
  // The gradient object is made only once, so a later transformation reuses the first one's copy
  // rather than getting a new one.
  if (!m_pDeltaCostTransform && transform)
    m_pDeltaCostTransform = ZeroedCopy(transform).release();
}

std::string mevOptimizerGradient::GetPrintString() const
{
  std::string text = mevOptimizerBase::GetPrintString();
  text += FormatText("\n#regular rate#\n%f\n", m_fRegularRate);
  text += FormatText("\n#regular min step length#\n%f\n", m_fMinStepLength);
  text += FormatText("\n#current step#\n%f\n", m_fStepLength);
  text += FormatText("\n#Regridding portion#\n%f\n", m_fRegriddingPortion);
  return text;
}

bool mevOptimizerGradient::ReadFromStream(std::istream& in)
{
  if (!mevOptimizerBase::ReadFromStream(in))
    return false;
  // Reads in the order GetPrintString writes: the base's three values, then rate, minimum step,
  // step length and regridding portion.
  if (ReadFloatValue(in, m_fRegularRate) && ReadFloatValue(in, m_fMinStepLength) && ReadFloatValue(in, m_fStepLength)
      && ReadFloatValue(in, m_fRegriddingPortion))
    return true;
  PrintError("read mevOptimizerGradient stream error!\n");
  return false;
}

void mevOptimizerGradient::CopyGradientTo(mevOptimizerGradient* dst) const
{
  mevOptimizerBase* base = dst;
  mevOptimizerBase::CloneTo(base);
  // Through SetTransform the destination creates its own gradient object if it lacks one, instead
  // of sharing this one's owned pointer.
  dst->SetTransform(m_pTransform);
  dst->m_fRegularRate = m_fRegularRate;
  dst->m_fStepLength = m_fStepLength;
  dst->m_fMinStepLength = m_fMinStepLength;
  dst->m_fRegriddingPortion = m_fRegriddingPortion;
  dst->m_iLineSearch = m_iLineSearch;
  dst->m_iMaxLineSearchSteps = m_iMaxLineSearchSteps;
}

mevOptimizerBase* mevOptimizerGradient::CloneTo(mevOptimizerBase*& dst) const
{
  if (!dst)
    dst = new mevOptimizerGradient;
  // A destination that is not a gradient optimiser receives only the shared base fields.
  if (auto* gradient = dynamic_cast<mevOptimizerGradient*>(dst))
    CopyGradientTo(gradient);
  else
    mevOptimizerBase::CloneTo(dst);
  return dst;
}

bool mevOptimizerGradient::CheckRegridding(bool)
{
  return false;  // deformations only; affine transformations never regrid
}

float mevOptimizerGradient::ComputeDirection(mevTransformBase* G0, mevTransformBase* G, mevTransformBase* D0,
                                             mevTransformBase* D)
{
  // D is built from the current gradient; with a regular rate above 1, G0 and D0 are also updated
  // from G and D, and Run's next step tests G0 against the new gradient for a reversal.
  D->Multiply(G, 1.0f);
  if (m_fRegularRate > 1.0f) {
    G0->Multiply(G, 1.0f);
    D0->Multiply(D, 1.0f);
  }
  return 0.0f;
}

float mevOptimizerGradient::AdvanceStep(mevTransformBase* D)
{
  // The per-parameter steps scale each parameter before the whole direction is scaled by step
  // length and sign.
  if (m_pDifferentialStep)
    D->MultiplyElementwise(m_pDifferentialStep);
  D->Multiply(m_fStepLength * m_fDirection);
  // Without line search exactly one step is taken and 1 is returned, so Run never sees 0 here.
  if (m_iLineSearch == 0) {
    m_pTransform->AddScaled(D, 1.0f);
    CheckRegridding(false);
    return 1.0f;
  }
  double reference = 0.0;
  m_pMetric->GetValue(reference);
  float count = 0.0f;
  int gained = 0;
  for (int i = 0; i < m_iMaxLineSearchSteps; ++i) {
    m_pTransform->AddScaled(D, 1.0f);
    count += 1.0f;
    double value = 0.0;
    m_pMetric->GetValue(value);
    // A tie counts as no gain. The first step that fails to improve is half undone, so two
    // improving steps then a failing third leave count 1+1+1-0.5 = 2.5 and the transformation 2.5
    // D from its start.
    if (m_fDirection * reference >= m_fDirection * value) {
      m_pTransform->AddScaled(D, -0.5f);
      count -= 0.5f;
      break;
    }
    reference = value;
    ++gained;
    if (CheckRegridding(false))
      break;
  }
  PrintProgress("success: \t \t Advanced more ", gained, " steps with value ", reference, "\n");
  return count;
}

void mevOptimizerGradient::Run()
{
  m_bStopped = false;
  m_bFailed = false;
  if (!m_pTransform || !m_pMetric)
    return;
  // If any copy fails, the check below returns before the first metric call.
  std::unique_ptr<mevTransformBase> G0 = ZeroedCopy(m_pTransform);
  std::unique_ptr<mevTransformBase> D0 = ZeroedCopy(m_pTransform);
  std::unique_ptr<mevTransformBase> D = ZeroedCopy(m_pTransform);
  if (!m_pDeltaCostTransform)
    m_pDeltaCostTransform = ZeroedCopy(m_pTransform).release();
  mevTransformBase* G = m_pDeltaCostTransform;
  G->SetAllParameters(0.0f);
  m_dValue = m_dBestValue = 0.0;
  m_iStallCount = 0;
  m_iCurrentStep = 0;
  // A zero budget returns after the resets, with m_bStopped still false.
  if (m_iMaxSteps == 0 || !G0 || !D0 || !D)
    return;
  // The metric fills the derivative through the gradient interface; a transformation copy that
  // lacks it fails the first step and sets m_bFailed.
  auto* gradient = dynamic_cast<mevGradientBase*>(G);
  for (;;) {
    PrintProgress("\nsuccess: Optimisation Step:\t", m_iCurrentStep + 1, "\t of ", m_iMaxSteps, "\n");
    const std::time_t t0 = std::time(nullptr);
    int count = 0;
    if (!gradient || !m_pMetric->GetDerivativeAndValue(gradient, m_dValue, count, m_pDifferentialStep)) {
      PrintError("optimization failed due to metric get value and delta cost\n");
      m_bFailed = true;
      return;
    }
    PrintProgress("success: \t curr searching length ", m_fStepLength, " \t similarity ", m_dValue, "\n");
    if (m_pStepObserver)
      m_pStepObserver->OnStep(m_iCurrentStep, m_dValue);
    const std::time_t t1 = std::time(nullptr);
    // The first step is always taken as the best, since m_dBestValue starts at 0; after that each
    // non-improving step adds to the stall count.
    if (m_fDirection * m_dBestValue < m_fDirection * m_dValue || m_iCurrentStep == 0) {
      m_dBestValue = m_dValue;
      m_iStallCount = 0;
    } else {
      ++m_iStallCount;
    }
    if (m_iStallSteps > 0 && m_iStallCount >= m_iStallSteps) {
      PrintProgress("\nsuccess: Stop because can not be optimized for ", m_iStallCount, " steps\n");
      m_bStopped = true;
      return;
    }
    PrintProgress("success: \t run time of ComputeDeltaCostFunction computation is ", t1 - t0, " seconds \n");
    // A negative dot product means the gradient turned back, so the step length shrinks by the
    // regular rate but never below the minimum step length.
    if (m_fRegularRate > 1.0f && G0->DotProduct(G) < 0.0f)
      m_fStepLength /= m_fRegularRate;
    if (m_fStepLength < m_fMinStepLength)
      m_fStepLength = m_fMinStepLength;
    const float magnitude = G->GetNorm();
    if (g_iVerbose > 1)
      PrintProgress("debug: mag of pDeltaCostTransform ", magnitude, "\n");
    if (magnitude < 1e-20f) {
      m_bStopped = true;
      PrintProgress("\nsuccess: Reach zero gradient for stop ", magnitude, "\n");
      return;
    }
    ComputeDirection(G0.get(), G, D0.get(), D.get());
    D->Normalise(m_bGroupNormalisation);
    // A count of 0 means no step stuck, which Run treats as a local optimum.
    if (AdvanceStep(D.get()) == 0.0f) {
      m_bStopped = true;
      PrintProgress("\nsuccess: Reach a local optimum \n");
      return;
    }
    m_bStopped = false;
    PrintProgress("success: Run time of this optimization is ", std::time(nullptr) - t0, " seconds \n");
    ++m_iCurrentStep;
    if (static_cast<unsigned>(m_iCurrentStep) >= static_cast<unsigned>(m_iMaxSteps))
      return;
  }
}
