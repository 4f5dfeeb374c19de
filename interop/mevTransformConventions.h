#ifndef RAZOZO_INTEROP_MEVTRANSFORMCONVENTIONS_H
#define RAZOZO_INTEROP_MEVTRANSFORMCONVENTIONS_H

// The matrix algebra the exports and the imports share, so that each
// convention's frame (FSL's scaled voxels, the sform-first world) is built in
// one place and an import is exactly the inverse of its export.

#include "interop/mevExportGeometry.h"

namespace mevConventions {

using Matrix = double[4][4];

// out = a b (out may be a or b).
void Multiply(const Matrix a, const Matrix b, Matrix out);
// Inverse of an affine matrix (last row 0 0 0 1) by its 3x3 block.
void InvertAffine(const Matrix m, Matrix out);
double Determinant3(const Matrix m);
// FSL's scaled-voxel matrix S: voxel sizes, x mirrored for a positive
// determinant of the matrix FSL itself uses (sform first).
void ScaledVoxelMatrix(const mevExportGeometry& g, Matrix S);

}  // namespace mevConventions

#endif
