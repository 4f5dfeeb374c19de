/*
 * Keeps an image header's geometry consistent. UpdateOrientation takes whichever description of
 * the grid-to-world mapping was set last (quaternion, matrix, rotation plus centre origin, or
 * spacing alone) and rebuilds the others from it, and the inverse matrix is derived through the
 * NIfTI library. Size and spacing changes (ChangeSpacing, SetSizeAndSpacing) rebuild from the
 * quaternion, so voxel 0 and the axis directions stay put while the matrices take the new spacing.
 * ExtendROI moves voxel 0 in the matrix and rebuilds from that matrix. The remaining methods
 * derive counts, extents, sizes and text from the same fields.
 */
#include "image/mevImageInfo.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/console.h"
#include "image/mevMatrixArray.h"
#include "base/mevTextLine.h"
#include "nifti1_io.h"

namespace {

// The mat44 of nifti1_io holds a float[4][4] with the same row-major layout, so a raw byte copy
// converts in both directions.
mat44 ToMat44(const float m[4][4])
{
  mat44 out;
  std::memcpy(out.m, m, sizeof(out.m));
  return out;
}

void FromMat44(float m[4][4], const mat44& in)
{
  std::memcpy(m, in.m, sizeof(in.m));
}

}  // namespace

mevImageInfo* mevImageInfo::CloneTo(mevImageInfo*& dst) const
{
  // A null dst gets a new header that the caller then owns. An existing one is overwritten by a
  // full member copy, which includes the file name and the NIfTI forms.
  if (!dst)
    dst = new mevImageInfo;
  if (dst != this)
    *dst = *this;
  return dst;
}

void mevImageInfo::ResetOrientation()
{
  // Sets an identity rotation with qfac 1 and voxel 0 at world 0. The matrices are rebuilt with
  // the current spacing, and the method is then reset to default, replacing the quaternion method
  // that UpdateOrientation recorded.
  m_fQuaternFac = 1.0f;
  m_fQuaternB = m_fQuaternC = m_fQuaternD = 0.0f;
  m_fQuaternOffset[0] = m_fQuaternOffset[1] = m_fQuaternOffset[2] = 0.0f;
  UpdateOrientation(kOrientationFromQuaternion);
  m_iOrientationMethod = kOrientationDefault;
}

bool mevImageInfo::CopyOrientationFrom(const mevImageInfo* src)
{
  if (!src) {
    PrintError("image info source is null in \n");
    return false;
  }
  if (src == this)
    return true;
  // Copies every orientation description as it stands, matrices included, but not spacing or size.
  // The copied matrices therefore carry the source's spacing until something rebuilds them;
  // SetOrientationFrom does so from the quaternion.
  std::memcpy(m_fOrigin, src->m_fOrigin, sizeof(m_fOrigin));
  std::memcpy(m_fOrientationRotationMatrix, src->m_fOrientationRotationMatrix, sizeof(m_fOrientationRotationMatrix));
  m_fQuaternFac = src->m_fQuaternFac;
  m_fQuaternB = src->m_fQuaternB;
  m_fQuaternC = src->m_fQuaternC;
  m_fQuaternD = src->m_fQuaternD;
  std::memcpy(m_fQuaternOffset, src->m_fQuaternOffset, sizeof(m_fQuaternOffset));
  std::memcpy(m_fImageToWorldMatrix, src->m_fImageToWorldMatrix, sizeof(m_fImageToWorldMatrix));
  std::memcpy(m_fWorldToImageMatrix, src->m_fWorldToImageMatrix, sizeof(m_fWorldToImageMatrix));
  // The source's method and dimension are taken only where this header has none of its own: a
  // default method, or a dimension outside 1..4.
  if (m_iOrientationMethod == kOrientationDefault)
    m_iOrientationMethod = src->m_iOrientationMethod;
  if (m_iDimension < 1 || m_iDimension > 4)
    m_iDimension = src->m_iDimension;
  return true;
}

bool mevImageInfo::CopySlopeInterceptFrom(const mevImageInfo* src)
{
  if (!src) {
    PrintError("image info source is null in \n");
    return false;
  }
  // Copies only the value scaling; geometry and m_bPixelsUnscaled are left as they are.
  m_fSlope = src->m_fSlope;
  m_fIntercept = src->m_fIntercept;
  return true;
}

bool mevImageInfo::SetOrientationFrom(const mevImageInfo* src)
{
  // The rebuild combines the source's quaternion with this header's own spacing and size, so the
  // grid keeps its voxel size but takes the source's voxel-0 position and directions. A null
  // source still triggers a rebuild from this header's own quaternion.
  const bool copied = CopyOrientationFrom(src);
  UpdateOrientation(kOrientationFromQuaternion);
  return copied;
}

void mevImageInfo::UpdateInverse()
{
  // Recomputed each time UpdateOrientation changes the grid-to-world matrix, so that WorldToImage
  // stays its inverse.
  FromMat44(m_fWorldToImageMatrix, nifti_mat44_inverse(ToMat44(m_fImageToWorldMatrix)));
}

void mevImageInfo::UpdateRotationAndOrigin()
{
  // Column j of the 3x3 part is axis direction j scaled by spacing j. Dividing by that spacing
  // leaves the rotation alone, which requires every spacing to be nonzero.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m_fOrientationRotationMatrix[i][j] = m_fImageToWorldMatrix[i][j] / m_fSpacing[j];
  // The origin is the world point of the grid centre. For a 256 x 256 x 1 grid, c = (127.5, 127.5,
  // 0), and that grid position is mapped through M.
  const float c[3] = {(m_iSize[0] - 1) * 0.5f, (m_iSize[1] - 1) * 0.5f, (m_iSize[2] - 1) * 0.5f};
  for (int i = 0; i < 3; ++i)
    m_fOrigin[i] = m_fImageToWorldMatrix[i][0] * c[0] + m_fImageToWorldMatrix[i][1] * c[1]
                 + m_fImageToWorldMatrix[i][2] * c[2] + m_fImageToWorldMatrix[i][3];
}

void mevImageInfo::UpdateQuaternionFromMatrix()
{
  float dx, dy, dz;  // the routine's spacing estimate is not used
  // Recovers the quaternion, qfac and voxel-0 offset from M. The offset is M's translation column.
  nifti_mat44_to_quatern(ToMat44(m_fImageToWorldMatrix), &m_fQuaternB, &m_fQuaternC, &m_fQuaternD,
                         &m_fQuaternOffset[0], &m_fQuaternOffset[1], &m_fQuaternOffset[2], &dx, &dy, &dz,
                         &m_fQuaternFac);
}

void mevImageInfo::UpdateFromMatrix()
{
  UpdateRotationAndOrigin();
  UpdateQuaternionFromMatrix();
  UpdateInverse();
}

void mevImageInfo::UpdateOrientation(int method)
{
  // Each case starts from the description named by method and rebuilds the rest. The order of the
  // calls matters, because UpdateRotationAndOrigin and UpdateInverse both read the freshly built
  // matrix.
  switch (method) {
    case kOrientationFromQuaternion:
      // The quaternion, its offset and the current spacing give M; the quaternion fields
      // themselves are not changed.
      FromMat44(m_fImageToWorldMatrix,
                nifti_quatern_to_mat44(m_fQuaternB, m_fQuaternC, m_fQuaternD, m_fQuaternOffset[0], m_fQuaternOffset[1],
                                       m_fQuaternOffset[2], m_fSpacing[0], m_fSpacing[1], m_fSpacing[2], m_fQuaternFac));
      UpdateInverse();
      UpdateRotationAndOrigin();
      break;
    case kOrientationFromMatrix:
      UpdateFromMatrix();
      break;
    case kOrientationFromRotationOrigin: {
      // M = T(o) * [R] * [S] * T(-c)
      const float c[3] = {(m_iSize[0] - 1) * 0.5f, (m_iSize[1] - 1) * 0.5f, (m_iSize[2] - 1) * 0.5f};
      // Scaling after T(-c) and rotating before T(o) makes grid centre c land exactly on
      // m_fOrigin. With c = (127.5, 127.5, 0) and origin (10, 0, 0), voxel (127.5, 127.5, 0) maps
      // to (10, 0, 0) whatever R and the spacings are.
      float translateOrigin[16], rotation[16], spacing[16], translateCentre[16], a[16], b[16], m[16];
      SetIdentityMatrix(translateOrigin, 4);
      SetIdentityMatrix(rotation, 4);
      SetIdentityMatrix(spacing, 4);
      SetIdentityMatrix(translateCentre, 4);
      for (int i = 0; i < 3; ++i) {
        translateOrigin[i * 4 + 3] = m_fOrigin[i];
        translateCentre[i * 4 + 3] = -c[i];
        spacing[i * 5] = m_fSpacing[i];
        for (int j = 0; j < 3; ++j)
          rotation[i * 4 + j] = m_fOrientationRotationMatrix[i][j];
      }
      MultiplyMatrix(a, translateOrigin, rotation, 4);
      MultiplyMatrix(b, a, spacing, 4);
      MultiplyMatrix(m, b, translateCentre, 4);
      std::memcpy(m_fImageToWorldMatrix, m, sizeof(m));
      UpdateInverse();
      // Rotation and origin are the inputs here, so only the inverse and the quaternion are
      // refreshed.
      UpdateQuaternionFromMatrix();
      break;
    }
    case kOrientationFromSpacing:
      // Builds an axis-aligned grid with voxel 0 at world 0; rotation, origin and quaternion then
      // follow from this matrix.
      SetIdentityMatrix(&m_fImageToWorldMatrix[0][0], 4);
      for (int i = 0; i < 3; ++i)
        m_fImageToWorldMatrix[i][i] = m_fSpacing[i];
      UpdateFromMatrix();
      break;
    default:
      PrintError("undefined orientation method\n");
      break;
  }
  // Recorded in every case, so later readers of m_iOrientationMethod see which description the
  // matrices came from.
  m_iOrientationMethod = method;
}

bool mevImageInfo::ChangeSpacing(const float* newSpacing)
{
  if (!newSpacing)
    return false;
  // newSpacing must hold four values. SizeForSpacing fills newSize only for axes below the
  // dimension, so the higher axes end with size 1.
  int newSize[4] = {1, 1, 1, 1};
  // Sizes are chosen to keep the physical extent. For example, 256 voxels at spacing 1 become
  // ceil(255 * 1 / 2 + 1) = 129 at spacing 2, so the extent can grow by less than one new voxel.
  SizeForSpacing(newSpacing, newSize);
  for (int i = 0; i < 4; ++i) {
    m_fSpacing[i] = newSpacing[i];
    m_iSize[i] = newSize[i];
  }
  // Rebuilding from the quaternion keeps voxel 0 and the directions fixed while the matrices take
  // the new spacing.
  UpdateOrientation(kOrientationFromQuaternion);
  return true;
}

bool mevImageInfo::ExtendROI(const int* lower, const int* upper)
{
  int n[4];
  for (int i = 0; i < 4; ++i) {
    // Positive lower/upper values grow the grid and negative ones crop it: size 10 with lower 2
    // and upper 3 gives 15. If any axis would end below 1 voxel, the method returns before
    // anything changes.
    n[i] = lower[i] + m_iSize[i] + upper[i];
    if (n[i] < 1) {
      std::fprintf(stderr, "warning: size of dimension %d will be less than 1 if extend ROI, hence not action be applied\n", i);
      return false;
    }
  }
  // Old grid point -lower becomes the new voxel 0, so its world position becomes the new
  // translation column; spacing and directions are unchanged.
  float p[4] = {-static_cast<float>(lower[0]), -static_cast<float>(lower[1]), -static_cast<float>(lower[2]),
                -static_cast<float>(lower[3])};
  ImageToWorld(p);
  for (int i = 0; i < 3; ++i)
    m_fImageToWorldMatrix[i][3] = p[i];
  // The dimension follows the new sizes: 4 if there is more than one frame, else 3 if there is
  // more than one slice, else 2.
  m_iDimension = (n[3] != 1) ? 4 : (n[2] != 1) ? 3 : 2;
  for (int i = 0; i < 4; ++i)
    m_iSize[i] = n[i];
  // Rotation, origin (now the centre of the new grid), quaternion and inverse are all derived from
  // the edited matrix.
  UpdateOrientation(kOrientationFromMatrix);
  return true;
}

bool mevImageInfo::SameDimSizeSpacing(const mevImageInfo* other) const
{
  // Only axes below the dimension are compared, and spacings are compared as exact floats.
  if (!other || other->m_iDimension != m_iDimension)
    return false;
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    if (m_iSize[i] != other->m_iSize[i] || m_fSpacing[i] != other->m_fSpacing[i])
      return false;
  return true;
}

bool mevImageInfo::SameOrientation(const mevImageInfo* other) const
{
  if (!other)
    return false;
  // Compares the quaternion form alone, with exact equality. Spacing and size are not part of it,
  // so grids of different voxel size can still match.
  return m_fQuaternOffset[0] == other->m_fQuaternOffset[0] && m_fQuaternOffset[1] == other->m_fQuaternOffset[1]
      && m_fQuaternOffset[2] == other->m_fQuaternOffset[2] && m_fQuaternB == other->m_fQuaternB
      && m_fQuaternC == other->m_fQuaternC && m_fQuaternD == other->m_fQuaternD
      && m_fQuaternFac == other->m_fQuaternFac;
}

void mevImageInfo::GetWorldBoundingBox(float* minWorld, float* maxWorld) const
{
  // Min starts at voxel 0 and max at the last voxel (size - 1 on each axis). Max is mapped to
  // world, and the two are swapped on any axis where the world value runs backwards.
  for (int i = 0; i < 4; ++i) {
    minWorld[i] = 0.0f;
    maxWorld[i] = static_cast<float>(m_iSize[i] - 1);
  }
  // The translation column is the world position of voxel 0, so min needs no full mapping.
  for (int i = 0; i < 3; ++i)
    minWorld[i] = m_fImageToWorldMatrix[i][3];
  // Time gets a world value only for 4-D images with a nonzero frame spacing. Otherwise min t
  // stays 0 and max t stays the last frame index.
  if (m_iDimension == 4 && m_fSpacing[3] != 0.0f)
    minWorld[3] = m_fOrigin[3];
  ImageToWorld(maxWorld);
  for (int i = 0; i < 4; ++i)
    if (minWorld[i] > maxWorld[i]) {
      const float swap = minWorld[i];
      minWorld[i] = maxWorld[i];
      maxWorld[i] = swap;
    }
}

void mevImageInfo::GetPhysicalExtent(float* extent) const
{
  // Gives the distance from the first to the last voxel centre, (size - 1) * spacing; 256 voxels
  // at 0.5 give 127.5. Entries at or beyond the dimension are left untouched.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    extent[i] = (m_iSize[i] - 1) * m_fSpacing[i];
}

float mevImageInfo::GetPixelVolume() const
{
  // Time spacing is never included, and z is included only from 3-D up.
  float volume = m_fSpacing[0] * m_fSpacing[1];
  if (m_iDimension >= 3)
    volume *= m_fSpacing[2];
  return volume;
}

long long mevImageInfo::GetNumberOfPixelsChecked() const
{
  // Any size of 0 or below gives 0. A 4096^4 grid is 2^48, which exceeds kTooManyPixels = 2^40, so
  // the count saturates after the third axis.
  long long count = 1;
  for (int size : m_iSize) {
    if (size <= 0)
      return 0;
    // Checked before multiplying: the product itself may overflow.
    if (count > kTooManyPixels / size)
      return kTooManyPixels;
    count *= size;
  }
  return count;
}

// Headers of damaged files can claim sizes whose product overflows an int;
// such counts read as INT_MAX, which every reader refuses.
int mevImageInfo::GetNumberOfPixels() const
{
  const long long count = GetNumberOfPixelsChecked();
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

void mevImageInfo::ExtentToSize(const float* extent, int* size) const
{
  // Returns the voxel count that covers the extent, counting both end voxels: extent 255 at
  // spacing 2 gives ceil(128.5) = 129. Only axes below the dimension are written.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    size[i] = static_cast<int>(std::ceil(extent[i] / m_fSpacing[i] + 1.0f));
}

void mevImageInfo::SizeForSpacing(const float* spacing, int* size) const
{
  // Applies ExtentToSize to this grid's own extent, (size - 1) * spacing, at the new spacings.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    size[i] = static_cast<int>(std::ceil((m_iSize[i] - 1) * m_fSpacing[i] / spacing[i] + 1.0f));
}

void mevImageInfo::SetSizeAndSpacing(const int size[4], const float spacing[4])
{
  // All four axes are overwritten, and the quaternion rebuild keeps voxel 0 and the directions.
  for (int i = 0; i < 4; ++i) {
    m_iSize[i] = size[i];
    m_fSpacing[i] = spacing[i];
  }
  UpdateOrientation(kOrientationFromQuaternion);
}

std::string mevImageInfo::GetInfoString() const
{
  const float (&m)[4][4] = m_fImageToWorldMatrix;
  const float (&w)[4][4] = m_fWorldToImageMatrix;
  const float (&r)[3][3] = m_fOrientationRotationMatrix;
  std::string text = "filename:" + m_strFileName;
  text += FormatText("\nproblem of dimension: %d\n", m_iDimension);
  text += FormatText("data type:%d ; byte of type: %d ; slope/intercept: %f/%f\n", m_usDataType, m_iByteOfType,
                     m_fSlope, m_fIntercept);
  // Handedness comes from the sign of the determinant of M's 3x3 part; a negative sign is reported
  // as a left-hand grid.
  const float determinant = GetDeterminant3(&m[0][0], 4);
  text += FormatText("orientation method: %d; %s \n", m_iOrientationMethod,
                     determinant < 0.0f ? "Left hand coordinate" : "Right hand coordinate");
  text += FormatText("spacing: (%.3f,%.3f,%.3f,%.3f); size: (%d,%d,%d,%d); origin: (%.3f,%.3f,%.3f,%.3f)\n",
                     m_fSpacing[0], m_fSpacing[1], m_fSpacing[2], m_fSpacing[3], m_iSize[0], m_iSize[1], m_iSize[2],
                     m_iSize[3], m_fOrigin[0], m_fOrigin[1], m_fOrigin[2], m_fOrigin[3]);
  text += FormatText("orientation rotation matrix:\n(%f\t%f\t%f)\n(%f\t%f\t%f)\n(%f\t%f\t%f)\n", r[0][0], r[0][1],
                     r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2]);
  text += FormatText("quatern parameters (qf, qb, qc, qd, qoffset[3]): %f; %f,%f,%f; %f,%f,%f. \n", m_fQuaternFac,
                     m_fQuaternB, m_fQuaternC, m_fQuaternD, m_fQuaternOffset[0], m_fQuaternOffset[1],
                     m_fQuaternOffset[2]);
  // Only the first three rows of each matrix are printed.
  const char* rows = "(%f\t%f\t%f\t%f)\n(%f\t%f\t%f\t%f)\n(%f\t%f\t%f\t%f)\n";
  text += "image grid to world coordinate matrix:\n";
  text += FormatText(rows, m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0], m[2][1],
                     m[2][2], m[2][3]);
  text += "world coordinate to image grid matrix:\n";
  text += FormatText(rows, w[0][0], w[0][1], w[0][2], w[0][3], w[1][0], w[1][1], w[1][2], w[1][3], w[2][0], w[2][1],
                     w[2][2], w[2][3]);
  return text;
}

std::string mevImageInfo::GetQuaternionString() const
{
  return FormatText("#quaternion qf,qb,qc,qd,qx,qy,qz#\n%f\t %f\t%f\t%f\t %f\t%f\t%f\n", m_fQuaternFac, m_fQuaternB,
                    m_fQuaternC, m_fQuaternD, m_fQuaternOffset[0], m_fQuaternOffset[1], m_fQuaternOffset[2]);
}

bool mevImageInfo::ReadQuaternion(std::istream& in)
{
  // Fails only when the stream is already not good. A line with too few numbers still succeeds.
  if (!in.good())
    return false;
  std::string text;
  ReadValueLine(in, text);
  float values[7] = {0, 0, 0, 0, 0, 0, 0};
  std::istringstream line(text);
  // Values are read in the order qf, qb, qc, qd, qx, qy, qz. Reading stops at the first value that
  // does not parse, so every later value stays 0.
  for (float& value : values)
    if (!(line >> value)) {
      value = 0.0f;  // missing or unreadable numbers count as 0
      break;
    }
  m_fQuaternFac = values[0];
  m_fQuaternB = values[1];
  m_fQuaternC = values[2];
  m_fQuaternD = values[3];
  m_fQuaternOffset[0] = values[4];
  m_fQuaternOffset[1] = values[5];
  m_fQuaternOffset[2] = values[6];
  // The quaternion is the source here: the matrices, rotation and origin are rebuilt with the
  // current spacing.
  UpdateOrientation(kOrientationFromQuaternion);
  return true;
}

void mevImageInfo::GetSpacingMatrix(float m[16]) const
{
  // Spacings go on the diagonal only for axes below both the dimension and 3. The other diagonal
  // entries stay 0 except m[15] = 1, so a 2-D header gives diag(sx, sy, 0, 1).
  for (int i = 0; i < 16; ++i)
    m[i] = 0.0f;
  m[15] = 1.0f;
  for (int i = 0; i < m_iDimension && i < 3; ++i)
    m[i * 5] = m_fSpacing[i];
}

void mevImageInfo::GetGridToWorldNoSpacing(float m[16]) const
{
  float d[16];
  for (int i = 0; i < 16; ++i)
    d[i] = 0.0f;
  d[15] = 1.0f;
  // The scaled axes are 3 for 3-D and 4-D, and the dimension itself below that.
  const int axes = (m_iDimension == 4) ? 3 : (m_iDimension < 3 ? m_iDimension : 3);
  for (int i = 0; i < axes; ++i)
    d[i * 5] = 1.0f / m_fSpacing[i];
  // M times diag(1/spacing) divides column j by spacing j, leaving the rotation columns. The
  // translation is kept because the last diagonal entry is 1, and axes that were not scaled become
  // zero columns.
  MultiplyMatrix(m, &m_fImageToWorldMatrix[0][0], d, 4);
}

void mevImageInfo::GridToPhysical(float* p) const
{
  // Scales by spacing only, with no rotation or offset, so it turns grid steps into lengths rather
  // than into world positions.
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    p[i] *= m_fSpacing[i];
}

void mevImageInfo::PhysicalToGrid(float* p) const
{
  for (int i = 0; i < m_iDimension && i < 4; ++i)
    p[i] /= m_fSpacing[i];
}

void mevImageInfo::RotateVector(float& x, float& y, float& z) const
{
  // Rotates the direction only: no spacing and no translation are applied.
  const float (&r)[3][3] = m_fOrientationRotationMatrix;
  const float px = x, py = y, pz = z;
  x = r[0][0] * px + r[0][1] * py + r[0][2] * pz;
  y = r[1][0] * px + r[1][1] * py + r[1][2] * pz;
  z = r[2][0] * px + r[2][1] * py + r[2][2] * pz;
}
