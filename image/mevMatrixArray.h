#ifndef RAZOZO_IMAGE_MEVMATRIXARRAY_H
#define RAZOZO_IMAGE_MEVMATRIXARRAY_H

// Plain row-major n x n float matrices acting on column vectors. These run in
// every geometry update and affine rebuild, so they work on caller storage
// and allocate nothing (MultiplyMatrixVector uses a small stack temporary).

void SetIdentityMatrix(float* m, int n);
void CopyMatrix(float* dst, const float* src, int n);
// out = a * b; out must differ from a and b.
void MultiplyMatrix(float* out, const float* a, const float* b, int n);
// out = m * v; out may be v.
void MultiplyMatrixVector(float* out, const float* m, const float* v, int n);
// Determinant and inverse of the upper-left 3x3 block of a matrix whose rows
// are `stride` floats apart.
float GetDeterminant3(const float* m, int stride);
void Invert3(float* out, const float* m, int stride);
// Inverse of the affine map in the first three rows of m; writes rows 0 to 2
// of out only. A singular block gives zero rows.
void InvertAffineMatrix(float* out, const float* m, int n);

#endif
