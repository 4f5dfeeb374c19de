/*
 * Builds a 3x4 matrix from the active affine parameters, each stored as a variable divided by its
 * scale, and hands it to the fast measure so that an optimiser can minimise minus the measure. The
 * constructor picks the active parameter indices and their scales from the kind and the radius.
 * Parameters lays the scaled variables over the fixed start parameters. Evaluate caches the value
 * with its variables and builds the gradient by carrying the metric's matrix gradient through
 * central differences of ComposeMatrix. A gradient at the last value's variables reuses the
 * metric's state, so no other caller may evaluate the metric in between.
 */
#include "optimizer/mevFastAffineObjective.h"

#include <cmath>

#include "image/mevImageInfo.h"
#include "transform/mevTransformAffine.h"
#include "transform/mevTransformKind.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

void Multiply3(const double a[9], const double b[9], double out[9])
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

}  // namespace

void mevFastAffineObjective::ComposeMatrix(const double p[22], double m[12])
{
  const double a = p[4] * kRadiansPerDegree, b = p[5] * kRadiansPerDegree, c = p[6] * kRadiansPerDegree;
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
               cc = std::cos(c);
  const double rotation[9] = {cb * cc,
                              cb * sc,
                              -sb,
                              sa * sb * cc - ca * sc,
                              sa * sb * sc + ca * cc,
                              sa * cb,
                              ca * sb * cc + sa * sc,
                              ca * sb * sc - sa * cc,
                              ca * cb};
  double tangent[6];
  for (int i = 0; i < 6; ++i)
    tangent[i] = std::tan(p[16 + i] * kRadiansPerDegree);
  // Each skew angle enters as its tangent, in one off-diagonal entry of a matrix with a unit
  // diagonal.
  const double skewXY[9] = {1, tangent[1], 0, tangent[0], 1, 0, 0, 0, 1};
  const double skewYZ[9] = {1, 0, 0, 0, 1, tangent[2], 0, tangent[3], 1};
  const double skewZX[9] = {1, 0, tangent[5], 0, 1, 0, tangent[4], 0, 1};
  const double scaling[9] = {p[8], 0, 0, 0, p[9], 0, 0, 0, p[10]};
  double p1[9], p2[9], p3[9], linear[9];
  // The product is rotation, then the YZ, ZX and XY skews, then scaling; reordering it changes the
  // matrix built from the same parameters.
  Multiply3(rotation, skewYZ, p1);
  Multiply3(p1, skewZX, p2);
  Multiply3(p2, skewXY, p3);
  Multiply3(p3, scaling, linear);
  const double* centre = p + 12;
  for (int k = 0; k < 3; ++k) {
    const double v = linear[3 * k] * centre[0] + linear[3 * k + 1] * centre[1] + linear[3 * k + 2] * centre[2];
    for (int j = 0; j < 3; ++j)
      m[4 * k + j] = linear[3 * k + j];
    // This gives y = L (x - c) + c + t with c = p[12..14], so the centre moves by the translation
    // alone.
    m[4 * k + 3] = p[k] - v + centre[k];
  }
}

mevFastAffineObjective::mevFastAffineObjective(mevFastMatrixMeasure& metric, const mevTransformAffine& start, int kind,
                                               double radius)
    : m_Metric(metric)
{
  for (int i = 0; i < 22; ++i)
    m_Start[i] = start.GetParameterValue(i);
  // One unit of an angle variable is 1/radius radians, which moves a point at `radius` by about 1
  // mm; with a radius of 100 the scale is about 0.573 degrees.
  const double angle = 1.0 / (radius * kRadiansPerDegree);
  auto add = [this](int first, int count, double scale) {
    for (int i = first; i < first + count; ++i) {
      m_Active.push_back(i);
      m_Scale.push_back(scale);
    }
  };
  add(0, 3, 1.0);
  add(4, 3, angle);
  // A scaling change of 1/radius moves a point at `radius` by 1 mm, the same as the angles.
  if (KindMovesScaling(kind))
    add(8, 3, 1.0 / radius);
  if (KindMovesSkew(kind))
    add(16, 6, angle);
}

std::vector<double> mevFastAffineObjective::StartVariables() const
{
  std::vector<double> x(m_Active.size());
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = m_Start[m_Active[i]] / m_Scale[i];
  return x;
}

void mevFastAffineObjective::Parameters(const std::vector<double>& x, double p[22]) const
{
  for (int i = 0; i < 22; ++i)
    p[i] = m_Start[i];
  for (size_t i = 0; i < x.size(); ++i)
    p[m_Active[i]] = x[i] * m_Scale[i];
}

double mevFastAffineObjective::Evaluate(const std::vector<double>& x, std::vector<double>* gradient)
{
  double p[22], m[12];
  Parameters(x, p);
  // The gradient at the point of the last value needs no new value pass.
  if (!gradient || x != m_LastX) {
    ComposeMatrix(p, m);
    // Negated so that a smaller value is a larger measure; the inside count is refreshed by the
    // same call.
    m_LastValue = -m_Metric.Value(m, &m_Inside);
    m_LastX = x;
  }
  if (!gradient)
    return m_LastValue;
  double dm[12];
  m_Metric.GradientOfLastValue(dm);
  const double value = m_LastValue;
  gradient->assign(x.size(), 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    const int k = m_Active[i];
    // The step follows the parameter's size but is never below 1e-4, so small angles and scalings
    // near 1 all use 1e-4.
    const double h = 1e-4 * std::fmax(1.0, std::fabs(p[k]));
    double plus[22], minus[22], mp[12], mm[12];
    std::copy(p, p + 22, plus);
    std::copy(p, p + 22, minus);
    plus[k] += h;
    minus[k] -= h;
    ComposeMatrix(plus, mp);
    ComposeMatrix(minus, mm);
    double sum = 0.0;
    // By the chain rule, dm is the derivative by each matrix entry and the difference quotient is
    // that entry's derivative by the parameter; m_Scale then converts the result to the variable.
    for (int e = 0; e < 12; ++e)
      sum += dm[e] * (mp[e] - mm[e]) / (2.0 * h);
    (*gradient)[i] = -sum * m_Scale[i];
  }
  return value;
}

void mevFastAffineObjective::WriteTo(const std::vector<double>& x, mevTransformAffine& transform) const
{
  double p[22];
  Parameters(x, p);
  // Only the active parameters are written, as floats; the rest keep the transformation's own
  // values.
  for (size_t i = 0; i < m_Active.size(); ++i)
    transform.SetParameterValueNoUpdate(m_Active[i], static_cast<float>(p[m_Active[i]]));
  transform.UpdateMatrix();
}

double TypicalRadius(const mevImageInfo& info)
{
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double extent = info.m_iSize[a] * static_cast<double>(info.m_fSpacing[a]);
    sum += extent * extent;
  }
  // A uniform box of extent L has variance L^2/12 per axis, so 256 voxels of 1 mm on each axis
  // give sqrt(3 * 65536 / 12) = 128 mm.
  return std::fmax(10.0, std::sqrt(sum / 12.0));
}
