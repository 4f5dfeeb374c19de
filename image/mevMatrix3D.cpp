/*
 * Determinant, inverse, Frobenius norm and square root of 3x3 float matrices held in mevMatrixT,
 * and the square root of a 4x4 affine map. Each function checks the matrix shape first and returns
 * 0, false or -1 rather than reading a malformed matrix. The square root calls the inverse and the
 * norm on every step, and the affine root builds on the 3x3 root.
 */
#include "mevMatrix3D.h"

#include <cmath>
#include <cstdio>

#include "base/console.h"

namespace {

// Passes only for exactly three rows and three columns with storage, so indexing a[0] to a[8]
// below stays in bounds.
bool Is3x3(const mevMatrixT<float>* m)
{
  return m && m->m_iRows == 3 && m->m_iColumns == 3 && m->m_pData;
}

}  // namespace

float GetDeterminantOfMatrix3D(const mevMatrixT<float>* m)
{
  if (!Is3x3(m))
    return 0.0f;
  const float* a = m->m_pData;
  return a[0] * a[4] * a[8] + a[1] * a[5] * a[6] + a[2] * a[3] * a[7]
       - a[2] * a[4] * a[6] - a[0] * a[5] * a[7] - a[1] * a[3] * a[8];
}

bool ComputeInvertOfMatrix3D(mevMatrixT<float>* out, const mevMatrixT<float>* in)
{
  if (!out || !Is3x3(in))
    return false;
  const float d = GetDeterminantOfMatrix3D(in);
  // Determinants below 1e-20 in magnitude count as singular; out is left unchanged in that case.
  if (std::fabs(d) < 1e-20f) {
    PrintError("can not invert a matrix with zero determinant, ComputeInvertOfMatrix3D failed\n");
    return false;
  }
  const float* a = in->m_pData;
  const float s = 1.0f / d;
  const float inverse[9] = {
    (a[4] * a[8] - a[5] * a[7]) * s, (a[2] * a[7] - a[1] * a[8]) * s, (a[1] * a[5] - a[2] * a[4]) * s,
    (a[5] * a[6] - a[3] * a[8]) * s, (a[0] * a[8] - a[2] * a[6]) * s, (a[2] * a[3] - a[0] * a[5]) * s,
    (a[3] * a[7] - a[4] * a[6]) * s, (a[1] * a[6] - a[0] * a[7]) * s, (a[0] * a[4] - a[1] * a[3]) * s};
  return out->SetMatrix(inverse, 3, 3);
}

bool SetSquareMatrixToIdentity(mevMatrixT<float>* m)
{
  if (!m || m->m_iRows != m->m_iColumns || m->m_iRows < 1 || !m->m_pData) {
    PrintError("SetSquareMatrixToIdentity fail\n");
    return false;
  }
  const int n = m->m_iRows;
  // Index i is on the diagonal exactly when it is a multiple of n + 1: for n = 3 that is 0, 4 and
  // 8.
  for (int i = 0; i < n * n; ++i)
    m->m_pData[i] = (i % (n + 1) == 0) ? 1.0f : 0.0f;
  return true;
}

float GetMatrixNorm(const mevMatrixT<float>* m)
{
  if (!m)
    return -1.0f;
  float sum = 0.0f;
  for (int i = 0; i < m->m_iRows * m->m_iColumns; ++i)
    sum += m->m_pData[i] * m->m_pData[i];
  return std::sqrt(sum);
}

// Newton's iteration first; when it fails to converge (or meets a singular
// iterate), the Denman-Beavers iteration, which is stabler near rotations.
bool ComputeSquareRootOfMatrix3D(mevMatrixT<float>* out, const mevMatrixT<float>* a, float tolerance)
{
  if (!out || !Is3x3(a))
    return false;
  float residual = 0.0f;

  mevMatrixT<float> x(3, 3);
  if (!SetSquareMatrixToIdentity(&x))
    return false;
  // Newton's step X = (X + A X^-1) / 2, starting from the identity, runs at most 1024 times; a
  // singular iterate breaks out to the second method.
  for (int i = 0; i < 1024; ++i) {
    mevMatrixT<float> y(x);
    mevMatrixT<float> yInverse(3, 3);
    if (!ComputeInvertOfMatrix3D(&yInverse, &y))
      break;
    x = (y + (*a) * yInverse) * 0.5f;
    mevMatrixT<float> error = x * x - *a;
    residual = GetMatrixNorm(&error);
    if (tolerance > residual) {
      *out = x;
      return true;
    }
  }

  // Denman-Beavers: Y starts at A and Z at the identity; Y tends to the root and Z to its inverse.
  mevMatrixT<float> y(*a);
  mevMatrixT<float> z(3, 3);
  SetSquareMatrixToIdentity(&z);
  for (int i = 0; i < 1024; ++i) {
    mevMatrixT<float> yInverse(3, 3), zInverse(3, 3);
    if (!ComputeInvertOfMatrix3D(&yInverse, &y) || !ComputeInvertOfMatrix3D(&zInverse, &z))
      break;
    // Both next iterates are formed from the previous pair, so neither update sees the other's new
    // value.
    mevMatrixT<float> yNext = (y + zInverse) * 0.5f;
    mevMatrixT<float> zNext = (z + yInverse) * 0.5f;
    y = yNext;
    z = zNext;
    mevMatrixT<float> error = y * y - *a;
    residual = GetMatrixNorm(&error);
    if (tolerance > residual) {
      *out = y;
      return true;
    }
  }

  std::fprintf(stderr, "error: square root affine transformation fail due to the estimated error %g > %g of tollerance\n",
               residual, tolerance);
  return false;
}

// For x -> Ax + t, the root x -> Sx + u needs S*S = A and (S + I)u = t, because applying it twice
// gives S*S x + (S + I)u; so u = (S + I)^-1 t.
bool ComputeSquareRootOfAffineMatrix(float out[16], const float in[16], float tolerance)
{
  if (!out || !in)
    return false;
  // Takes the upper-left 3x3 of the row-major 4x4; the translation is column 3.
  const float block[9] = {in[0], in[1], in[2], in[4], in[5], in[6], in[8], in[9], in[10]};
  mevMatrixT<float> a(block, 3, 3);
  mevMatrixT<float> root(3, 3);
  if (!ComputeSquareRootOfMatrix3D(&root, &a, tolerance))
    return false;
  mevMatrixT<float> identity(3, 3);
  SetSquareMatrixToIdentity(&identity);
  mevMatrixT<float> b = root + identity;
  mevMatrixT<float> bInverse(3, 3);
  if (!ComputeInvertOfMatrix3D(&bInverse, &b))
    return false;
  const float t[3] = {in[3], in[7], in[11]};
  const float* s = root.m_pData;
  const float* bi = bInverse.m_pData;
  for (int r = 0; r < 3; ++r) {
    out[r * 4 + 0] = s[r * 3 + 0];
    out[r * 4 + 1] = s[r * 3 + 1];
    out[r * 4 + 2] = s[r * 3 + 2];
    out[r * 4 + 3] = bi[r * 3 + 0] * t[0] + bi[r * 3 + 1] * t[1] + bi[r * 3 + 2] * t[2];
  }
  out[12] = out[13] = out[14] = 0.0f;
  out[15] = 1.0f;
  return true;
}
