/*
 * Translates between nifti_image headers and mevImageInfo through a table that pairs NIfTI
 * datatypes with GIPL codes and byte widths. ReadNiftiHeader fills the info from a loaded image:
 * sizes, spacing, orientation, and a record of the file's qform/sform and grid. WriteNiftiHeader
 * fills a nifti_image for writing with a qform built from the info's matrix. It brings back the
 * recorded codes and sform only while the size and matrix still match what was read.
 */
#include "imageio/mevNiftiIO.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "image/mevMatrixArray.h"
#include "imageio/mevNiftiLibrary.h"

namespace {

struct TypePair
{
  int niftiDatatype;
  unsigned short giplCode;
  int bytes;
};

// Each datatype and each code appears once, so any lookup finds at most one pair; GIPL code 1 has
// no entry and is handled apart on writing.
const TypePair kTypePairs[] = {
  {DT_UINT8, 8, 1},    {DT_INT16, 15, 2}, {DT_INT32, 32, 4},  {DT_FLOAT32, 64, 4},
  {DT_FLOAT64, 65, 8}, {DT_INT8, 7, 1},                 {DT_UINT16, 16, 2}, {DT_UINT32, 31, 4},
};

}  // namespace

// nifti1_io reports problems on stderr itself; our one error line is enough.
void QuietNiftiLibrary()
{
  // The static initializer sets the debug level on the first call only.
  static const bool quiet = (nifti_set_debug_level(0), true);
  (void)quiet;
}

unsigned short GiplCodeOfNiftiDatatype(int datatype)
{
  for (const TypePair& pair : kTypePairs)
    if (pair.niftiDatatype == datatype)
      return pair.giplCode;
  return 0;
}

int NiftiDatatypeOfGiplCode(unsigned short code)
{
  if (code == 1)
    return DT_BINARY;
  for (const TypePair& pair : kTypePairs)
    if (pair.giplCode == code)
      return pair.niftiDatatype;
  return 0;
}

bool ReadNiftiHeader(mevImageInfo* info, const nifti_image* nim)
{
  if (!info || !nim)
    return false;
  int bytes = 0;
  unsigned short code = 0;
  // Unknown datatypes leave code at 0 and are refused below.
  for (const TypePair& pair : kTypePairs)
    if (pair.niftiDatatype == nim->datatype) {
      code = pair.giplCode;
      bytes = pair.bytes;
    }
  if (code == 0) {
    std::fprintf(stderr, "error: open image:%s failed because un-recognized data type !\n",
                 nim->fname ? nim->fname : "");
    return false;
  }
  const int ndim = nim->dim[0];
  if (ndim < 1 || ndim > 7) {
    PrintError("open image:%s failed because of its number of dimensions %d\n", nim->fname ? nim->fname : "", ndim);
    return false;
  }
  // A NIfTI slope of 0 means no scaling, so it is stored as 1.
  info->m_fSlope = (nim->scl_slope == 0.0f) ? 1.0f : nim->scl_slope;
  info->m_fIntercept = nim->scl_inter;
  info->m_strFileName = nim->fname ? nim->fname : "";
  info->m_strImageFormat = "nii";
  for (int i = 0; i < 3; ++i)
    info->m_iSize[i] = (i < ndim && nim->dim[i + 1] > 0) ? nim->dim[i + 1] : 1;
  // Dimensions 4 to ndim fold into one frame count, capped at INT_MAX; for example, dim[4] = 10
  // and dim[5] = 3 give 30 frames.
  long long frames = 1;
  if (ndim >= 4)
    for (int i = 4; i <= ndim; ++i) {
      frames *= (nim->dim[i] > 0 ? nim->dim[i] : 1);
      if (frames > INT_MAX)
        frames = INT_MAX;
    }
  info->m_iSize[3] = static_cast<int>(frames);
  info->m_iDimension = ndim >= 4 ? 4 : ndim;
  // A 4D image with a single frame is treated as 3D.
  if (info->m_iDimension == 4 && info->m_iSize[3] == 1)
    info->m_iDimension = 3;
  for (int i = 0; i < 4; ++i) {
    const float spacing = std::fabs(nim->pixdim[i + 1]);
    info->m_fSpacing[i] = (spacing == 0.0f || std::isnan(spacing)) ? 1.0f : spacing;
  }
  info->m_usDataType = code;
  info->m_iByteOfType = bytes;
  info->m_usFileDataType = code;

  // The qform wins when both codes are positive; method remembers which source the matrix came
  // from.
  int method = kOrientationFromMatrix;
  if (nim->qform_code > 0) {
    std::memcpy(info->m_fImageToWorldMatrix, nim->qto_xyz.m, sizeof(nim->qto_xyz.m));
    method = kOrientationFromQuaternion;
  } else if (nim->sform_code > 0) {
    std::memcpy(info->m_fImageToWorldMatrix, nim->sto_xyz.m, sizeof(nim->sto_xyz.m));
  } else {
    // No orientation in the file: a radiological default whose translation
    // is in voxel units, as files without qform/sform have always been read.
    float(&m)[4][4] = info->m_fImageToWorldMatrix;
    std::memset(m, 0, sizeof(m));
    m[0][0] = -info->m_fSpacing[0];
    m[1][1] = info->m_fSpacing[1];
    m[2][2] = info->m_fSpacing[2];
    m[3][3] = 1.0f;
    // For a size of 5 along each axis, the translations are 2, -2 and -2 voxel units, so the grid
    // is centred on the origin.
    m[0][3] = (info->m_iSize[0] - 1) * 0.5f;
    m[1][3] = (1 - info->m_iSize[1]) * 0.5f;
    m[2][3] = (1 - info->m_iSize[2]) * 0.5f;
  }
  // A matrix with zero determinant cannot be inverted, so the read fails before the orientation is
  // derived from it.
  if (GetDeterminant3(&info->m_fImageToWorldMatrix[0][0], 4) == 0.0f) {
    PrintError("open image:%s failed because its orientation matrix is singular\n", info->m_strFileName.c_str());
    return false;
  }
  info->UpdateOrientation(kOrientationFromMatrix);
  // Set after UpdateOrientation, so the info reports the form actually used rather than the
  // argument passed.
  info->m_iOrientationMethod = method;
  mevImageInfo::NiftiForms& forms = info->m_NiftiForms;
  forms.read = true;
  forms.qformCode = nim->qform_code > 0 ? nim->qform_code : 0;
  forms.sformCode = nim->sform_code > 0 ? nim->sform_code : 0;
  // The sform matrix is kept even when its code is 0; grid and size are the snapshot
  // WriteNiftiHeader compares against.
  std::memcpy(forms.sform, nim->sto_xyz.m, sizeof(forms.sform));
  std::memcpy(forms.grid, info->m_fImageToWorldMatrix, sizeof(forms.grid));
  std::memcpy(forms.size, info->m_iSize, sizeof(forms.size));
  return true;
}

namespace {

// Equal to float rounding of the entries' size (a matrix rebuilt from its
// rotation and origin differs in the last digits).
bool SameMatrix(const float a[4][4], const float b[4][4])
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a[r][c] - b[r][c]) > 1e-5f * (1.0f + std::fabs(a[r][c])))
        return false;
  return true;
}

}  // namespace

bool WriteNiftiHeader(nifti_image* nim, const mevImageInfo* info)
{
  if (!nim || !info)
    return false;
  const float(&m)[4][4] = info->m_fImageToWorldMatrix;
  nim->scl_slope = info->m_fSlope;
  nim->scl_inter = info->m_fIntercept;
  // An unknown GIPL code gives datatype 0.
  nim->datatype = NiftiDatatypeOfGiplCode(info->m_usDataType);
  nim->nbyper = info->m_iByteOfType;
  // Fewer than four dimensions are always written as three; the frames go in nt.
  nim->ndim = info->m_iDimension < 4 ? 3 : info->m_iDimension;
  nim->nx = info->m_iSize[0];
  nim->ny = info->m_iSize[1];
  nim->nz = info->m_iSize[2];
  nim->nt = info->m_iSize[3];
  nim->nu = nim->nv = nim->nw = 1;
  nim->nvox = static_cast<size_t>(info->GetNumberOfPixels());
  nim->dim[0] = nim->ndim;
  nim->dim[1] = nim->nx;
  nim->dim[2] = nim->ny;
  nim->dim[3] = nim->nz;
  nim->dim[4] = nim->nt;
  nim->dim[5] = nim->dim[6] = nim->dim[7] = 1;
  mat44 matrix;
  std::memcpy(matrix.m, m, sizeof(matrix.m));
  float dx, dy, dz;
  // The quaternion, the offsets, the per-axis spacing and the handedness sign qfac are all derived
  // from the matrix, so the pixdim entries below follow from it rather than from m_fSpacing
  // (except dt).
  nifti_mat44_to_quatern(matrix, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d, &nim->qoffset_x,
                         &nim->qoffset_y, &nim->qoffset_z, &dx, &dy, &dz, &nim->qfac);
  nim->dx = dx;
  nim->dy = dy;
  nim->dz = dz;
  nim->dt = info->m_fSpacing[3];
  nim->du = nim->dv = nim->dw = 0.0f;
  nim->pixdim[0] = nim->qfac;
  nim->pixdim[1] = dx;
  nim->pixdim[2] = dy;
  nim->pixdim[3] = dz;
  nim->pixdim[4] = nim->dt;
  nim->pixdim[5] = nim->pixdim[6] = nim->pixdim[7] = 0.0f;
  // Defaults: a scanner-anatomical qform and no sform, unless the recorded forms apply below.
  nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
  nim->sform_code = 0;
  nim->qto_xyz = matrix;
  // An image still on the grid it was read with (the resampled source on
  // the target's grid) keeps that file's two forms and codes, so an MNI
  // target gives an MNI-labelled output that sform-first tools place where
  // they place the target.
  const mevImageInfo::NiftiForms& forms = info->m_NiftiForms;
  if (forms.read && std::memcmp(forms.size, info->m_iSize, sizeof(forms.size)) == 0
      && SameMatrix(forms.grid, info->m_fImageToWorldMatrix)) {
    nim->qform_code = forms.qformCode;
    nim->sform_code = forms.sformCode;
    // With a recorded sform code of 0, sto_xyz is left as nim already held it.
    if (forms.sformCode > 0)
      std::memcpy(nim->sto_xyz.m, forms.sform, sizeof(forms.sform));
  }
  nim->xyz_units = NIFTI_UNITS_MM;
  nim->time_units = NIFTI_UNITS_SEC;
  nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
  nim->toffset = 0.0f;
  nim->cal_min = nim->cal_max = 0.0f;
  nim->slice_start = nim->slice_end = nim->slice_code = 0;
  nim->intent_code = 0;
  nim->intent_p1 = nim->intent_p2 = nim->intent_p3 = 0.0f;
  // 352 is the 348-byte header plus the 4-byte extension flag, where single-file pixel data
  // conventionally starts.
  nim->iname_offset = 352;
  return true;
}
