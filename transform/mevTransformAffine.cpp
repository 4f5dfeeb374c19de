/*
 * Implements the affine transformation. Its parameters (rotation angles in degrees, translation,
 * rotation centre, scaling and six skew angles) are composed by UpdateMatrix into m_fMatrix and
 * its cached inverse, which mapping, Jacobian and inversion then read. Each setter writes its
 * parameters and then calls UpdateMatrix, so the matrix follows the parameters.
 * SetParametersFromMatrix goes the other way: it decomposes a matrix by Gram–Schmidt into scaling,
 * skew and rotation, and Invert and SquareRoot rely on it. Differential-step setup for the
 * gradient and derivative-table queries complete the class.
 */
#include "transform/mevTransformAffine.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

#include "base/console.h"
#include "image/mevMatrix3D.h"
#include "image/mevMatrixArray.h"
#include "image/mevPointT.h"
#include "transform/mevTransformAffineUnits.h"

using namespace mevAffineUnits;

mevTransformBase* mevTransformAffine::CloneTo(mevTransformBase*& dst) const
{
  // A null destination gets a new affine object; the base classes copy their shared state, and the
  // arrays are copied only when the destination is affine.
  if (!dst)
    dst = new mevTransformAffine;
  mevGradientBase::CloneTo(dst);
  if (auto* affine = dynamic_cast<mevTransformAffine*>(dst)) {
    std::memcpy(affine->m_fRotationAngle, m_fRotationAngle, sizeof(m_fRotationAngle));
    std::memcpy(affine->m_fTranslation, m_fTranslation, sizeof(m_fTranslation));
    std::memcpy(affine->m_fRotationCenter, m_fRotationCenter, sizeof(m_fRotationCenter));
    std::memcpy(affine->m_fScaling, m_fScaling, sizeof(m_fScaling));
    std::memcpy(affine->m_fSkew, m_fSkew, sizeof(m_fSkew));
    std::memcpy(affine->m_fMatrix, m_fMatrix, sizeof(m_fMatrix));
    std::memcpy(affine->m_fInverseMatrix, m_fInverseMatrix, sizeof(m_fInverseMatrix));
    std::memcpy(affine->m_fDerivativeTable, m_fDerivativeTable, sizeof(m_fDerivativeTable));
  }
  return dst;
}

void mevTransformAffine::TransformWorldToWorld(const float in[4], float out[4]) const
{
  MapPoint(in, out);
}

void mevTransformAffine::TransformWorldToWorldInverse(const float in[4], float out[4]) const
{
  // Uses the cached inverse, ignores its bottom row, and passes the fourth component through
  // unchanged.
  const float (&m)[4][4] = m_fInverseMatrix;
  float result[3];
  for (int k = 0; k < 3; ++k)
    result[k] = m[k][0] * in[0] + m[k][1] * in[1] + m[k][2] * in[2] + m[k][3];
  out[0] = result[0];
  out[1] = result[1];
  out[2] = result[2];
  out[3] = in[3];
}

bool mevTransformAffine::GetJacobianMatrix(const float*, float J[16]) const
{
  // i % 5 == 0 hits entries 0, 5, 10 and 15, giving the identity; the linear part then overwrites
  // the top-left 3x3. The translation column stays 0, and the point argument is ignored because
  // the derivative is the same everywhere.
  for (int i = 0; i < 16; ++i)
    J[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      J[r * 4 + c] = m_fMatrix[r][c];
  return true;
}

void mevTransformAffine::GetJacobianMatrixAtTestGrid(const float grid[4], float J[16]) const
{
  GetJacobianMatrix(grid, J);
}

bool mevTransformAffine::ComputeGradientByDifference(mevObjective* metric, const mevTransformBase* steps)
{
  // Unlike the base class, a null step object is refused, so no default step of 1 is applied to
  // angles or scales.
  if (!steps) {
    std::fputs("Error: affine gradient should be given the affine object as differential step\n", stderr);
    return false;
  }
  return mevGradientBase::ComputeGradientByDifference(metric, steps);
}

bool mevTransformAffine::AlignCentresByKeyword(std::string key)
{
  if (key == "centre" || key == "center")
    return AlignCentres(2);
  if (key == "gcentre" || key == "gcenter")
    return AlignCentres(3);
  return false;
}

bool mevTransformAffine::AlignCentres(int type)
{
  // Type 2 uses the centre of the image grid and type 3 the grey-value centre, matching the
  // keywords above.
  if (!m_pTestImage || !m_pRefImage || (type != 2 && type != 3))
    return false;
  float test[4] = {0, 0, 0, 0}, ref[4] = {0, 0, 0, 0};
  if (type == 2) {
    for (int i = 0; i < 4; ++i) {
      // For example, a size of 181 gives a centre voxel index of 90.
      test[i] = (m_pTestImage->m_ImageInfo.m_iSize[i] - 1) * 0.5f;
      ref[i] = (m_pRefImage->m_ImageInfo.m_iSize[i] - 1) * 0.5f;
    }
  } else {
    m_pTestImage->ComputeGreyCentre(true);
    m_pRefImage->ComputeGreyCentre(true);
    m_pTestImage->GetGreyCentre(test[0], test[1], test[2], test[3]);
    m_pRefImage->GetGreyCentre(ref[0], ref[1], ref[2], ref[3]);
  }
  m_pTestImage->ImageToWorld(test);
  m_pRefImage->ImageToWorld(ref);
  // The translation becomes the reference world centre minus the test world centre: (12,0,0) and
  // (10,0,0) give (2,0,0). All other parameters are left unchanged.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    m_fTranslation[i] = ref[i] - test[i];
  UpdateMatrix();
  return true;
}

void mevTransformAffine::CopyParametersFrom(mevTransformAffine src)
{
  m_iDimension = src.m_iDimension;
  m_pTestImage = src.m_pTestImage;
  m_pRefImage = src.m_pRefImage;
  // Only the first m_iDimension groups are copied (capped at kGroupSize), plus the in-plane angle
  // in 2-D; the skew is copied whole.
  for (int i = 0; i < m_iDimension && i < kGroupSize; ++i) {
    m_fRotationAngle[i] = src.m_fRotationAngle[i];
    m_fTranslation[i] = src.m_fTranslation[i];
    m_fRotationCenter[i] = src.m_fRotationCenter[i];
    m_fScaling[i] = src.m_fScaling[i];
  }
  if (m_iDimension == 2)
    m_fRotationAngle[2] = src.m_fRotationAngle[2];
  std::memcpy(m_fSkew, src.m_fSkew, sizeof(m_fSkew));
  UpdateMatrix();
}

bool mevTransformAffine::SetSignOf(const mevTransformAffine* src, float x)
{
  // The dimension is taken from src first so that ActiveParameterIndices lists src's active
  // parameters.
  m_iDimension = src->m_iDimension;
  int indices[kNumberOfParameters];
  const int count = ActiveParameterIndices(indices);
  for (int k = 0; k < count; ++k) {
    const float entry = src->GetParameterValue(indices[k]);
    *ParameterPointer(indices[k]) = x < entry ? 1.0f : (x > entry ? -1.0f : 0.0f);
  }
  UpdateMatrix();
  return true;
}

bool mevTransformAffine::SetSignOf(float x)
{
  return SetSignOf(this, x);
}

void mevTransformAffine::GetMatrix(float m[16]) const
{
  std::memcpy(m, m_fMatrix, sizeof(m_fMatrix));
}

void mevTransformAffine::UpdateInverseMatrix()
{
  float inverse[16];
  InvertAffineMatrix(inverse, &m_fMatrix[0][0], 4);
  // Forces the bottom row to (0, 0, 0, 1 / m33), and UpdateMatrix always sets m33 to 1.
  inverse[12] = inverse[13] = inverse[14] = 0.0f;
  inverse[15] = 1.0f / m_fMatrix[3][3];
  std::memcpy(m_fInverseMatrix, inverse, sizeof(inverse));
}

bool mevTransformAffine::UpdateMatrix()
{
  // Returns false with the matrix left as it was when a scale is near zero; the third scale is
  // checked only in 3-D.
  if (std::fabs(m_fScaling[0]) < 1e-20f || std::fabs(m_fScaling[1]) < 1e-20f
      || (m_iDimension > 2 && std::fabs(m_fScaling[2]) < 1e-20f))
    return false;
  const float a = m_fRotationAngle[0] * kDegreesToRadians;
  const float b = m_fRotationAngle[1] * kDegreesToRadians;
  const float c = m_fRotationAngle[2] * kDegreesToRadians;
  const float sa = static_cast<float>(std::sin(static_cast<double>(a)));
  const float ca = static_cast<float>(std::cos(static_cast<double>(a)));
  const float sb = static_cast<float>(std::sin(static_cast<double>(b)));
  const float cb = static_cast<float>(std::cos(static_cast<double>(b)));
  const float sc = static_cast<float>(std::sin(static_cast<double>(c)));
  const float cc = static_cast<float>(std::cos(static_cast<double>(c)));
  // Row-major rotation. Entry (0,2) is -sin b, which SetParametersFromMatrix reads back as
  // asin(-q02).
  const float rotation[16] = {cb * cc, cb * sc, -sb, 0,
                              sa * sb * cc - ca * sc, sa * sb * sc + ca * cc, sa * cb, 0,
                              ca * sb * cc + sa * sc, ca * sb * sc - sa * cc, ca * cb, 0,
                              0, 0, 0, 1};
  float tangent[6];
  for (int i = 0; i < 6; ++i)
    tangent[i] = static_cast<float>(std::tan(static_cast<double>(m_fSkew[i] * kDegreesToRadians)));
  float skewXY[16], skewYZ[16], skewZX[16], scaling[16];
  SetIdentityMatrix(skewXY, 4);
  SetIdentityMatrix(skewYZ, 4);
  SetIdentityMatrix(skewZX, 4);
  SetIdentityMatrix(scaling, 4);
  // Each skew pair fills one symmetric off-diagonal pair with the tangents of its angles.
  skewXY[1 * 4 + 0] = tangent[0];
  skewXY[0 * 4 + 1] = tangent[1];
  skewYZ[1 * 4 + 2] = tangent[2];
  skewYZ[2 * 4 + 1] = tangent[3];
  skewZX[2 * 4 + 0] = tangent[4];
  skewZX[0 * 4 + 2] = tangent[5];
  scaling[0] = m_fScaling[0];
  scaling[5] = m_fScaling[1];
  scaling[10] = m_fScaling[2];
  float p1[16], p2[16], p3[16], linear[16];
  // The linear part is R·SkewYZ·SkewZX·SkewXY·S. This order is what SetParametersFromMatrix's
  // column-by-column decomposition inverts.
  MultiplyMatrix(p1, rotation, skewYZ, 4);
  MultiplyMatrix(p2, p1, skewZX, 4);
  MultiplyMatrix(p3, p2, skewXY, 4);
  MultiplyMatrix(linear, p3, scaling, 4);
  const float* centre = m_fRotationCenter;
  for (int k = 0; k < 3; ++k) {
    const float v = linear[k * 4] * centre[0] + linear[k * 4 + 1] * centre[1] + linear[k * 4 + 2] * centre[2];
    for (int j = 0; j < 3; ++j)
      m_fMatrix[k][j] = linear[k * 4 + j];
    // The column is t - Lc + c, so the centre maps to c + t. For example, L = 2I, c = (10,0,0) and
    // t = 0 give -10, and the centre then maps to 20 - 10 = 10.
    m_fMatrix[k][3] = m_fTranslation[k] - v + centre[k];
  }
  m_fMatrix[3][0] = m_fMatrix[3][1] = m_fMatrix[3][2] = 0.0f;
  m_fMatrix[3][3] = 1.0f;
  UpdateInverseMatrix();
  return true;
}

bool mevTransformAffine::SetParametersFromMatrix(const float m[16], const float* centre, float tolerance)
{
  using Point = mevPointT<long double>;
  // The dimension is set even when a later check returns false.
  m_iDimension = 3;
  // A null centre keeps the current rotation centre.
  const float c[3] = {centre ? centre[0] : m_fRotationCenter[0], centre ? centre[1] : m_fRotationCenter[1],
                      centre ? centre[2] : m_fRotationCenter[2]};
  auto dot = [](const Point& p, const Point& q) {
    const Point e = p.MultiplyElementwise(q);
    return e.x + e.y + e.z;
  };
  // The three columns of the 3x3 part of the row-major input.
  const Point c0(m[0], m[4], m[8]), c1(m[1], m[5], m[9]), c2(m[2], m[6], m[10]);
  long double sx = std::sqrt(dot(c0, c0));
  // A zero-length column after orthogonalisation means the matrix is degenerate; the function
  // returns false before any parameter is written.
  if (sx == 0)
    return false;
  Point u0 = c0 / sx;
  const long double o = dot(u0, c1);
  // Gram–Schmidt: o, g and j are the projections that skew the columns, and sx, sy and sz are the
  // orthogonal lengths that become the scales.
  const Point c1p = c1 - u0 * o;
  long double sy = std::sqrt(dot(c1p, c1p));
  if (sy == 0)
    return false;
  Point u1 = c1p / sy;
  const long double g = dot(u0, c2);
  const Point c2p = c2 - u0 * g;
  const long double j = dot(u1, c2p);
  const Point c2pp = c2p - u1 * j;
  long double sz = std::sqrt(dot(c2pp, c2pp));
  if (sz == 0)
    return false;
  Point u2 = c2pp / sz;
  float skew[6] = {0, 0, 0, 0, 0, 0};
  // Only skew entries 1, 2 and 5 can be nonzero, which are the three that SetDifferentialSteps
  // steps.
  skew[1] = static_cast<float>(std::atan(o / sy) * kSkewRadiansToDegrees);
  skew[2] = static_cast<float>(std::atan(j / sz) * kSkewRadiansToDegrees);
  skew[5] = static_cast<float>(std::atan(g / sz) * kSkewRadiansToDegrees);
  // A negative determinant marks a reflection. All three axes and scales are negated so that Q is
  // a rotation and the flip is carried by negative scales.
  if (dot(u0, u1.CrossProduct(u2)) < 0) {
    u0 = u0 * -1.0L, u1 = u1 * -1.0L, u2 = u2 * -1.0L;
    sx = -sx, sy = -sy, sz = -sz;
  }
  // Q = [u0 u1 u2] as columns: Q[r][0] = u0.r, ...
  const long double q02 = u2.x, q12 = u2.y, q22 = u2.z, q01 = u1.x, q00 = u0.x, q10 = u0.y, q20 = u0.z;
  const long double b = std::asin(-q02);
  long double a = 0, cAngle = 0;
  // When |cos b| is at or below the tolerance (b near ±90°), the angles are not separable, so c is
  // fixed at 0 and a is taken from other entries.
  if (std::fabs(std::cos(b)) > tolerance) {
    a = std::atan2(q12, q22);
    cAngle = std::atan2(q01, q00);
  } else {
    a = std::atan2(-q02 * q10, -q02 * q20);
    cAngle = 0;
  }
  m_fRotationAngle[0] = static_cast<float>(a * kRadiansToDegrees);
  m_fRotationAngle[1] = static_cast<float>(b * kRadiansToDegrees);
  m_fRotationAngle[2] = static_cast<float>(cAngle * kRadiansToDegrees);
  for (int k = 0; k < 3; ++k) {
    // Solves the translation-column formula for t: t = Lc + m03 - c.
    m_fTranslation[k] = m[k * 4] * c[0] + m[k * 4 + 1] * c[1] + m[k * 4 + 2] * c[2] + m[k * 4 + 3] - c[k];
    m_fRotationCenter[k] = c[k];
  }
  m_fScaling[0] = static_cast<float>(sx);
  m_fScaling[1] = static_cast<float>(sy);
  m_fScaling[2] = static_cast<float>(sz);
  std::memcpy(m_fSkew, skew, sizeof(skew));
  // The result is UpdateMatrix's, which rebuilds the matrix and its inverse from the new
  // parameters.
  return UpdateMatrix();
}

void mevTransformAffine::GetPointDerivativeWrtMatrix(float d0[12], float d1[12], float d2[12], const float p[3]) const
{
  for (int i = 0; i < 12; ++i)
    d0[i] = d1[i] = d2[i] = 0.0f;
  const float values[4] = {p[0], p[1], p[2], 1.0f};
  // The derivatives of each output coordinate with respect to the 12 row-major matrix entries:
  // output 0 depends only on entries 0–3, which are (x, y, z, 1).
  for (int i = 0; i < 4; ++i) {
    d0[i] = values[i];
    d1[4 + i] = values[i];
    d2[8 + i] = values[i];
  }
}

void mevTransformAffine::GetDerivativeTableColumn(float* out, int index) const
{
  // Reads slice 8 of the table, capped at three rows.
  for (int i = 0; i < m_iDimension && i < 3; ++i)
    out[i] = m_fDerivativeTable[8][i][index];
}

void mevTransformAffine::GetDerivativeTableProductA(float out[3], int index, const float p[3]) const
{
  // The point is measured from the rotation centre and multiplied by table slice 4 + index;
  // ProductB below uses slice index.
  const float d[3] = {p[0] - m_fRotationCenter[0], p[1] - m_fRotationCenter[1], p[2] - m_fRotationCenter[2]};
  const float (&table)[3][3] = m_fDerivativeTable[4 + index];
  for (int r = 0; r < 3; ++r)
    out[r] = table[r][0] * d[0] + table[r][1] * d[1] + table[r][2] * d[2];
}

void mevTransformAffine::GetDerivativeTableProductB(float out[3], int index, const float p[3]) const
{
  const float d[3] = {p[0] - m_fRotationCenter[0], p[1] - m_fRotationCenter[1], p[2] - m_fRotationCenter[2]};
  const float (&table)[3][3] = m_fDerivativeTable[index];
  for (int r = 0; r < 3; ++r)
    out[r] = table[r][0] * d[0] + table[r][1] * d[1] + table[r][2] * d[2];
}

bool mevTransformAffine::Invert()
{
  float inverse[16];
  // Copying keeps the input separate from m_fInverseMatrix, which the decomposition's UpdateMatrix
  // rewrites; the same centre is kept.
  std::memcpy(inverse, m_fInverseMatrix, sizeof(inverse));
  return SetParametersFromMatrix(inverse, m_fRotationCenter, 1e-7f);
}

bool mevTransformAffine::SquareRoot()
{
  float root[16];
  // On failure the parameters are untouched.
  if (!ComputeSquareRootOfAffineMatrix(root, &m_fMatrix[0][0], 1e-5f))
    return false;
  const float centre[3] = {m_fRotationCenter[0], m_fRotationCenter[1], m_fRotationCenter[2]};
  return SetParametersFromMatrix(root, centre, 1e-7f);
}

void mevTransformAffine::SetDifferentialSteps(const mevImageInfo*, mevTransformAffine* steps, const float translation[4],
                                              const float rotation[4], const float scaling[4], float skew,
                                              float length) const
{
  // All steps are zeroed first, and the rotation centre's step stays 0 so the centre is never
  // perturbed.
  for (int i = 0; i < kNumberOfParameters; ++i)
    steps->SetParameterValueNoUpdate(i, 0.0f);
  for (int i = 0; i < m_iDimension && i < kGroupSize; ++i) {
    steps->m_fTranslation[i] = translation[i];
    steps->m_fRotationAngle[i] = rotation[i];
    steps->m_fScaling[i] = scaling[i];
    steps->m_fRotationCenter[i] = 0.0f;
  }
  // In 2-D only the in-plane angle, entry 2, is stepped.
  if (m_iDimension == 2) {
    steps->m_fRotationAngle[2] = rotation[2];
    steps->m_fRotationAngle[0] = steps->m_fRotationAngle[1] = 0.0f;
  }
  if (m_iDimension == 3) {
    steps->m_fSkew[1] = steps->m_fSkew[2] = steps->m_fSkew[5] = skew;
    steps->m_fSkew[0] = steps->m_fSkew[3] = steps->m_fSkew[4] = 0.0f;
  }
  // Rescales the steps so their norm equals `length`: a norm of 5 with a length of 1 multiplies
  // each step by 0.2. A zero norm is left as it is.
  const float norm = steps->GetNorm();
  if (norm > 0.0f)
    steps->Multiply(length / norm);
}

void mevTransformAffine::SetDifferentialSteps(const mevImageInfo* info, mevTransformAffine* steps, float translation,
                                              float rotation, float scaling, float length) const
{
  const float t[4] = {translation, translation, translation, translation};
  const float r[4] = {rotation, rotation, rotation, rotation};
  const float s[4] = {scaling, scaling, scaling, scaling};
  // The rotation step is reused as the skew step.
  SetDifferentialSteps(info, steps, t, r, s, rotation, length);
}

void mevTransformAffine::SetRotationAngles(const float a[4])
{
  // Only the first m_iDimension entries are written (capped at kGroupSize); the others keep their
  // values.
  for (int i = 0; i < m_iDimension && i < kGroupSize; ++i)
    m_fRotationAngle[i] = a[i];
  if (m_iDimension == 2)
    m_fRotationAngle[2] = a[2];
  UpdateMatrix();
}

void mevTransformAffine::SetScaling(const float s[4])
{
  for (int i = 0; i < m_iDimension && i < kGroupSize; ++i)
    m_fScaling[i] = s[i];
  UpdateMatrix();
}

void mevTransformAffine::SetTranslation(const float t[4])
{
  for (int i = 0; i < m_iDimension && i < kGroupSize; ++i)
    m_fTranslation[i] = t[i];
  UpdateMatrix();
}

void mevTransformAffine::SetRotationCenter(const float c[4])
{
  for (int i = 0; i < m_iDimension && i < kGroupSize; ++i)
    m_fRotationCenter[i] = c[i];
  UpdateMatrix();
}

void mevTransformAffine::SetSkewXY(const float k[2])
{
  m_fSkew[0] = k[0];
  m_fSkew[1] = k[1];
  UpdateMatrix();
}

void mevTransformAffine::SetSkewYZ(const float k[2])
{
  m_fSkew[2] = k[0];
  m_fSkew[3] = k[1];
  UpdateMatrix();
}

void mevTransformAffine::SetSkewZX(const float k[2])
{
  m_fSkew[4] = k[0];
  m_fSkew[5] = k[1];
  UpdateMatrix();
}

namespace {

void CopyFirst(float out[4], const float* values, int n, float fill)
{
  // Fills all four entries and then overwrites the first n, so unused dimensions get the fill
  // value.
  for (int i = 0; i < 4; ++i)
    out[i] = fill;
  for (int i = 0; i < n && i < 4; ++i)
    out[i] = values[i];
}

}  // namespace

// In 2-D the in-plane angle (entry 2) is returned too, matching
// SetRotationAngles; otherwise a get-then-set round trip would lose it.
void mevTransformAffine::GetRotationAngles(float a[4]) const
{
  CopyFirst(a, m_fRotationAngle, m_iDimension, 0.0f);
  if (m_iDimension == 2)
    a[2] = m_fRotationAngle[2];
}
void mevTransformAffine::GetTranslation(float t[4]) const { CopyFirst(t, m_fTranslation, m_iDimension, 0.0f); }
void mevTransformAffine::GetRotationCenter(float c[4]) const { CopyFirst(c, m_fRotationCenter, m_iDimension, 0.0f); }
// Scaling fills with 1 so that unused dimensions read as identity.
void mevTransformAffine::GetScaling(float s[4]) const { CopyFirst(s, m_fScaling, m_iDimension, 1.0f); }

const mevTransformAffine* AsPlainAffine(const mevTransformBase* t)
{
  // Requires the exact type, so any derived class yields null.
  if (!t || typeid(*t) != typeid(mevTransformAffine))
    return nullptr;
  return static_cast<const mevTransformAffine*>(t);
}
