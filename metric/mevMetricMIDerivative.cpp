// The analytic derivative of the MI measures at one point: the cubic
// B-spline Parzen window and its derivative against the log terms of the
// last joint table.
#include "metric/mevMetricMIBase.h"

#include <cmath>

void mevMetricMIBase::EvaluateOnPixelTargetToSourceDerivative(double* out, int rowLength, const float testWorld[4],
                                                              const float refWorld[4], const mevShortModel* modelTest,
                                                              const mevShortModel* modelRef)
{
  // The output is zeroed first, so each early return below leaves a zero gradient.
  for (int d = 0; d < m_iDimension && d < 4; ++d)
    out[d] = 0.0;
  // The log arrays and the total come from the last joint table, so one must have been computed
  // before this call.
  if (m_dTotalFrequency <= 0.0 || !m_pLogJoint)
    return;
  if (!modelTest)
    modelTest = m_pModelingTest;
  if (!modelRef)
    modelRef = m_pModelingRef;
  if (!modelTest || !modelRef || !modelTest->GetImage() || !modelRef->GetImage())
    return;
  float gT[4] = {testWorld[0], testWorld[1], testWorld[2], testWorld[3]};
  float gR[4] = {refWorld[0], refWorld[1], refWorld[2], refWorld[3]};
  modelTest->GetImage()->m_ImageInfo.WorldToImage(gT);
  modelRef->GetImage()->m_ImageInfo.WorldToImage(gR);
  // Only the Parzen window (type 1) has an analytic derivative here; the histogram leaves the
  // gradient zero.
  if (m_iPDFType != 1)
    return;
  const double vT = modelTest->GetPixelFloatValueWithCheck(gT[0], gT[1], gT[2], gT[3]);
  const double vR = modelRef->GetPixelFloatValueWithCheck(gR[0], gR[1], gR[2], gR[3]);
  float g[4] = {0, 0, 0, 0};
  modelRef->GetGradientAtGrid(g, gR[0], gR[1], gR[2], gR[3]);
  const double xT = mevBinAxis(m_sTestMin, m_sTestMax, m_fTestBinWidth, m_iNumberOfBins).Position<double>(vT);
  const double xR = mevBinAxis(m_sRefMin, m_sRefMax, m_fRefBinWidth, m_iNumberOfBins).Position<double>(vR);
  const int bT = static_cast<int>(xT), bR = static_cast<int>(xR);
  const double uT = xT - bT, uR = xR - bR;
  const int n = rowLength;
  float sumTest = 0.0f, sumJoint = 0.0f, sumRef = 0.0f;
  // The cubic window covers bins b - 1 to b + 2; the +1 offset matches the table layout, so k = -1
  // reads index b.
  for (int k = -1; k <= 2; ++k)
    for (int l = -1; l <= 2; ++l) {
      // Only the ref value moves with the transform, so the ref window is differentiated and the
      // test window is not.
      const float w = static_cast<float>(CubicBSpline(uT - k) * CubicBSplineDerivative(uR - l));
      const int r = bT + k + 1, c = bR + l + 1;
      sumTest += w * static_cast<float>(m_pLogTest[r]);
      sumJoint += w * static_cast<float>(m_pLogJoint[r * n + c]);
      sumRef += w * static_cast<float>(m_pLogRef[c]);
    }
  for (int d = 0; d < m_iDimension && d < 4; ++d) {
    // Chain rule: the ref bin position moves by the gradient over the ref bin width, and the sums
    // are normalised by the table total.
    const float f = static_cast<float>(-g[d] / (m_fRefBinWidth * m_dTotalFrequency));
    const double dT = sumTest * f, dJ = sumJoint * f, dR = sumRef * f;
    // Type 1 gives the MI derivative; otherwise the quotient form uses the stored NMI and joint
    // entropy.
    out[d] = (m_iMIType == 1) ? dT + dR - dJ : (dT + dR - dJ * m_dNMI) / m_dEntropyJoint;
  }
}

// Is 2/3 at 0, 1/6 at plus or minus 1 and zero beyond |x| = 2.
double mevMetricMIBase::CubicBSpline(double x)
{
  const double a = std::fabs(x);
  if (a <= 1.0)
    return a * a * a / 2.0 - x * x + 2.0 / 3.0;
  if (a <= 2.0)
    return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
  return 0.0;
}

// The derivative of CubicBSpline piece by piece; at x = 0.5 it gives 1.5 * 0.25 - 1 = -0.625.
double mevMetricMIBase::CubicBSplineDerivative(double x)
{
  const double a = std::fabs(x), sign = x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0);
  if (a <= 1.0)
    return sign * (1.5 * x * x - 2.0 * a);
  if (a <= 2.0)
    return -sign * (2.0 - a) * (2.0 - a) / 2.0;
  return 0.0;
}
