#ifndef RAZOZO_IMAGE_MEVMATRIX3D_H
#define RAZOZO_IMAGE_MEVMATRIX3D_H

// Free functions on 3x3 single-precision matrices (determinant, inverse,
// norm, square root) and the square root of an affine map.

#include "mevMatrixT.h"

float GetDeterminantOfMatrix3D(const mevMatrixT<float>* m);
bool ComputeInvertOfMatrix3D(mevMatrixT<float>* out, const mevMatrixT<float>* in);
bool SetSquareMatrixToIdentity(mevMatrixT<float>* m);
float GetMatrixNorm(const mevMatrixT<float>* m);
bool ComputeSquareRootOfMatrix3D(mevMatrixT<float>* out, const mevMatrixT<float>* a, float tolerance);
bool ComputeSquareRootOfAffineMatrix(float out[16], const float in[16], float tolerance);

#endif
