/*
 * Implements the 4x4 algebra that the exports and imports share. Products are summed into a
 * temporary, so the output may be one of the inputs. Affine inverses come from cofactors of the
 * 3x3 block, and FSL's scaled-voxel frame is built from spacing, size and the sign of W's
 * determinant.
 */
#include "interop/mevTransformConventions.h"

#include <cstring>

namespace mevConventions {

void Multiply(const Matrix a, const Matrix b, Matrix out)
{
  // Summing into a local and copying at the end lets out be a or b; writing out directly would
  // read entries already overwritten.
  Matrix product;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      product[r][c] = 0.0;
      for (int k = 0; k < 4; ++k)
        product[r][c] += a[r][k] * b[k][c];
    }
  std::memcpy(out, product, sizeof(product));
}

void InvertAffine(const Matrix m, Matrix out)
{
  const double det = Determinant3(m);
  Matrix inverse = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      // The cyclic indices give the signed cofactor of m[c][r] with no separate sign term, so
      // dividing by det yields the 3x3 inverse.
      inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  for (int r = 0; r < 3; ++r)
    inverse[r][3] = -(inverse[r][0] * m[0][3] + inverse[r][1] * m[1][3] + inverse[r][2] * m[2][3]);
  inverse[3][3] = 1.0;
  std::memcpy(out, inverse, sizeof(inverse));
}

double Determinant3(const Matrix m)
{
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void ScaledVoxelMatrix(const mevExportGeometry& g, Matrix S)
{
  Matrix s = {{g.spacing[0], 0, 0, 0}, {0, g.spacing[1], 0, 0}, {0, 0, g.spacing[2], 0}, {0, 0, 0, 1}};
  if (Determinant3(g.W) > 0.0) {
    // With a positive determinant, voxel i lands at (size-1-i)·spacing: size 10, spacing 2 puts
    // voxel 0 at 18 and voxel 9 at 0.
    s[0][0] = -g.spacing[0];
    s[0][3] = (g.size[0] - 1) * g.spacing[0];
  }
  std::memcpy(S, s, sizeof(s));
}

}  // namespace mevConventions
