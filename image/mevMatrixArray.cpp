/*
 * Row-major n x n float matrix helpers that write into caller storage. The 3x3 routines address
 * the upper-left block of a larger matrix through a row stride s, so a 4x4 affine matrix is
 * handled in place with s = 4. The affine inverse combines the strided determinant and the
 * cofactor inverse to build both the linear part and the new translation.
 */
#include "image/mevMatrixArray.h"

#include <cassert>

void SetIdentityMatrix(float* m, int n)
{
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      m[r * n + c] = (r == c) ? 1.0f : 0.0f;
}

void CopyMatrix(float* dst, const float* src, int n)
{
  for (int i = 0; i < n * n; ++i)
    dst[i] = src[i];
}

void MultiplyMatrix(float* out, const float* a, const float* b, int n)
{
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < n; ++k)
        sum += a[r * n + k] * b[k * n + c];
      out[r * n + c] = sum;
    }
}

void MultiplyMatrixVector(float* out, const float* m, const float* v, int n)
{
  constexpr int kMaxSize = 16;
  assert(n <= kMaxSize);
  // Results go to a stack buffer first, so out may alias v; the assert caps n at 16.
  float result[kMaxSize];
  for (int r = 0; r < n; ++r) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k)
      sum += m[r * n + k] * v[k];
    result[r] = sum;
  }
  for (int r = 0; r < n; ++r)
    out[r] = result[r];
}

float GetDeterminant3(const float* m, int s)
{
  // Cofactor expansion along row 0; row r starts at m[r * s].
  return m[0] * (m[s + 1] * m[2 * s + 2] - m[s + 2] * m[2 * s + 1])
       - m[1] * (m[s] * m[2 * s + 2] - m[s + 2] * m[2 * s])
       + m[2] * (m[s] * m[2 * s + 1] - m[s + 1] * m[2 * s]);
}

namespace {

// Cofactor inverse of the 3x3 block of m (row stride s) into a packed 3x3.
void InvertBlock(float out[9], const float* m, int s)
{
  const float d = GetDeterminant3(m, s);
  const float a = m[0], b = m[1], c = m[2];
  const float e = m[s], f = m[s + 1], g = m[s + 2];
  const float h = m[2 * s], i = m[2 * s + 1], j = m[2 * s + 2];
  out[0] = (f * j - g * i) / d;
  out[1] = (c * i - b * j) / d;
  out[2] = (b * g - c * f) / d;
  out[3] = (g * h - e * j) / d;
  out[4] = (a * j - c * h) / d;
  out[5] = (c * e - a * g) / d;
  out[6] = (e * i - f * h) / d;
  out[7] = (b * h - a * i) / d;
  out[8] = (a * f - b * e) / d;
}

}  // namespace

void Invert3(float* out, const float* m, int s)
{
  // The inverse is built completely in block before out is written, so out may be m.
  float block[9];
  InvertBlock(block, m, s);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r * s + c] = block[r * 3 + c];
}

void InvertAffineMatrix(float* out, const float* m, int n)
{
  const float det = GetDeterminant3(m, n);
  // Rows 0 to 2 become zero across all n columns; later rows are never touched.
  if (det == 0.0f) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < n; ++c)
        out[r * n + c] = 0.0f;
    return;
  }
  float block[9];
  InvertBlock(block, m, n);
  const float t[3] = {m[3], m[n + 3], m[2 * n + 3]};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      out[r * n + c] = block[r * 3 + c];
    out[r * n + 3] = -(block[r * 3] * t[0] + block[r * 3 + 1] * t[1] + block[r * 3 + 2] * t[2]);
  }
}
