/*
 * Fills both matrices of mevNiftiWorlds from one NIfTI header. NiftiWorldsOfHeader copies the
 * sform-first matrix straight from the header, then picks the form for the ITK matrix with three
 * tests on the two forms: an element-by-element match, an sform free of skew, and close
 * directions, spacings and offset. The chosen form's columns are normalised and rescaled by the
 * pixdim spacings, and its offset is kept. ReadNiftiWorlds resolves the name, refuses a header
 * that fails the check, and reads the header alone before handing it on.
 */
#include "imageio/mevNiftiWorlds.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base/mevFileName.h"
#include "imageio/mevNiftiChecks.h"

namespace {

using Matrix = double[4][4];

void FromMat44(const mat44& m, Matrix out)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out[r][c] = m.m[r][c];
}

// The length of column c over the upper three rows, which is the voxel step along axis c in
// millimetres.
double ColumnLength(const mat44& m, int c)
{
  return std::sqrt(double(m.m[0][c]) * m.m[0][c] + double(m.m[1][c]) * m.m[1][c] + double(m.m[2][c]) * m.m[2][c]);
}

// The element-by-element test ITK starts with: blocks to 1e-5, the offset
// and bottom rows to 1e-7.
bool FormsAlike(const mat44& s, const mat44& q)
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(double(s.m[r][c]) - q.m[r][c]) > 1e-5)
        return false;
  // The offset column and the bottom row are each compared as a sum of absolute differences over
  // four entries, so the 1e-7 bound holds for the whole column; entry [3][3] counts in both sums.
  double column = 0.0, row = 0.0;
  for (int k = 0; k < 4; ++k) {
    column += std::fabs(double(s.m[k][3]) - q.m[k][3]);
    row += std::fabs(double(s.m[3][k]) - q.m[3][k]);
  }
  return column <= 1e-7 && row <= 1e-7;
}

// An invertible affine sform whose normalised columns are orthonormal to 1e-4.
bool SformWithoutSkew(const mat44& s)
{
  // A bottom row other than 0 0 0 1 fails at once; the float entries are compared exactly.
  if (s.m[3][0] != 0.0f || s.m[3][1] != 0.0f || s.m[3][2] != 0.0f || s.m[3][3] != 1.0f)
    return false;
  double d[3][3];
  for (int c = 0; c < 3; ++c) {
    const double length = ColumnLength(s, c);
    // The negated test also rejects a NaN length, so a zero or NaN column refuses the sform before
    // any division.
    if (!(length > 0.0))
      return false;
    for (int r = 0; r < 3; ++r)
      d[r][c] = s.m[r][c] / length;
  }
  // The rows of the normalised matrix are tested; for a square matrix this gives the same answer
  // as testing the columns, with each entry of d times its transpose within 1e-4 of the identity.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const double dot = d[a][0] * d[b][0] + d[a][1] * d[b][1] + d[a][2] * d[b][2];
      if (std::fabs(dot - (a == b ? 1.0 : 0.0)) > 1e-4)
        return false;
    }
  return true;
}

// Both forms with the same directions, spacings and offset to 1e-4 (ITK
// compares their singular value decompositions to the same tolerance).
bool FormsVerySimilar(const mat44& s, const mat44& q)
{
  for (int c = 0; c < 3; ++c) {
    const double ls = ColumnLength(s, c), lq = ColumnLength(q, c);
    if (std::fabs(ls - lq) > 1e-4)
      return false;
    for (int r = 0; r < 3; ++r)
      if (std::fabs(s.m[r][c] / ls - q.m[r][c] / lq) > 1e-4)
        return false;
  }
  for (int r = 0; r < 3; ++r)
    if (std::fabs(double(s.m[r][3]) - q.m[r][3]) > 1e-4)
      return false;
  return true;
}

}  // namespace

void NiftiWorldsOfHeader(const nifti_image& nim, mevNiftiWorlds& worlds)
{
  // The sform-first world is sto_xyz when sform_code > 0, else qto_xyz, copied as it is.
  FromMat44(nim.sform_code > 0 ? nim.sto_xyz : nim.qto_xyz, worlds.sformFirst);
  const double spacing[3] = {std::fabs(nim.dx), std::fabs(nim.dy), std::fabs(nim.dz)};
  // Spacings are taken as absolute values, and a zero or NaN one becomes 1. For example, dx -2
  // gives 2 and dx 0 gives 1.
  const double spacingOrOne[3] = {spacing[0] > 0 ? spacing[0] : 1.0, spacing[1] > 0 ? spacing[1] : 1.0,
                                  spacing[2] > 0 ? spacing[2] : 1.0};
  Matrix& itk = worlds.itk;
  worlds.itkReadable = true;
  worlds.itkUsesSform = false;
  if (nim.qform_code <= 0 && nim.sform_code <= 0) {
    // Origin 0 and identity directions in LPS: x and y run the other way in RAS.
    const Matrix plain = {{-spacingOrOne[0], 0, 0, 0}, {0, -spacingOrOne[1], 0, 0}, {0, 0, spacingOrOne[2], 0}, {0, 0, 0, 1}};
    std::memcpy(itk, plain, sizeof(plain));
    return;
  }
  // Agreement element by element picks the sform. Otherwise a skew-free sform is taken when the
  // qform code is 0, when the sform code is scanner, or when both codes are positive and
  // FormsVerySimilar holds. For example, with qform_code 1 and sform_code 2, a skew-free sform
  // whose offset differs by 0.01 mm fails both comparisons, so the qform is used.
  bool preferSform = FormsAlike(nim.sto_xyz, nim.qto_xyz);
  if ((!preferSform || nim.sform_code > 0) && SformWithoutSkew(nim.sto_xyz)) {
    if (nim.qform_code <= 0 && nim.sform_code > 0)
      preferSform = true;
    else if (nim.sform_code == NIFTI_XFORM_SCANNER_ANAT)
      preferSform = true;
    else if (nim.qform_code > 0 && nim.sform_code > 0)
      preferSform = FormsVerySimilar(nim.sto_xyz, nim.qto_xyz);
  }
  // ITK refuses this header; itk still gets qto_xyz so that it holds a defined matrix.
  if (!preferSform && nim.qform_code <= 0) {
    worlds.itkReadable = false;
    FromMat44(nim.qto_xyz, itk);
    return;
  }
  worlds.itkUsesSform = preferSform;
  const mat44& chosen = preferSform ? nim.sto_xyz : nim.qto_xyz;
  // Each column is scaled to unit length and then multiplied by the pixdim spacing, not by its own
  // length. A column of length 2 with dx 1.5 ends with length 1.5, and a zero column stays zero.
  for (int c = 0; c < 3; ++c) {
    const double length = ColumnLength(chosen, c);
    for (int r = 0; r < 3; ++r)
      itk[r][c] = length > 0.0 ? chosen.m[r][c] / length * spacingOrOne[c] : 0.0;
  }
  for (int r = 0; r < 3; ++r)
    itk[r][3] = chosen.m[r][3];
  itk[3][0] = itk[3][1] = itk[3][2] = 0.0;
  itk[3][3] = 1.0;
}

bool ReadNiftiWorlds(const std::string& name, mevNiftiWorlds& worlds)
{
  const std::string resolved = ResolveNiftiFileName(name);
  if (!CheckNiftiHeader(resolved).empty())
    return false;
  // A read_data argument of 0 reads the header without the voxels.
  std::unique_ptr<nifti_image, void (*)(nifti_image*)> nim(nifti_image_read(resolved.c_str(), 0), nifti_image_free);
  if (!nim)
    return false;
  NiftiWorldsOfHeader(*nim, worlds);
  return true;
}
