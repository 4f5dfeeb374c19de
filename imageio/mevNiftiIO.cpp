#include "imageio/mevNiftiIO.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "base/console.h"
#include "image/mevFileName.h"
#include "image/mevMatrixArray.h"
#include "image/mevPixelConversion.h"
#include "imageio/mevIntensityMapping.h"
#include "imageio/mevNiftiChecks.h"
#include "znzlib.h"

namespace {

struct TypePair
{
  int niftiDatatype;
  unsigned short giplCode;
  int bytes;
};

const TypePair kTypePairs[] = {
  {DT_UINT8, 8, 1},    {DT_INT16, 15, 2}, {DT_INT32, 32, 4},  {DT_FLOAT32, 64, 4},
  {DT_FLOAT64, 65, 8}, {DT_INT8, 7, 1},                 {DT_UINT16, 16, 2}, {DT_UINT32, 31, 4},
};

// nifti1_io reports problems on stderr itself; our one error line is enough.
void QuietNiftiLibrary()
{
  static const bool quiet = (nifti_set_debug_level(0), true);
  (void)quiet;
}

// Truncation toward zero into the int range; NaN reads as 0.
int TruncateToInt(double v)
{
  if (std::isnan(v))
    return 0;
  if (v >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (v <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(v);
}

// Calls `visit(const FileType* data)` with the buffer typed by its datatype.
template <class Visitor>
bool VisitNiftiData(const nifti_image* nim, Visitor visit)
{
  switch (nim->datatype) {
    case DT_UINT8: visit(static_cast<const unsigned char*>(nim->data)); return true;
    case DT_INT8: visit(static_cast<const signed char*>(nim->data)); return true;
    case DT_INT16: visit(static_cast<const short*>(nim->data)); return true;
    case DT_UINT16: visit(static_cast<const unsigned short*>(nim->data)); return true;
    case DT_INT32: visit(static_cast<const int*>(nim->data)); return true;
    case DT_UINT32: visit(static_cast<const unsigned int*>(nim->data)); return true;
    case DT_FLOAT32: visit(static_cast<const float*>(nim->data)); return true;
    case DT_FLOAT64: visit(static_cast<const double*>(nim->data)); return true;
    default: return false;
  }
}

template <class FileType>
int FileValueToInt(FileType v)
{
  if constexpr (std::is_floating_point<FileType>::value)
    return TruncateToInt(static_cast<double>(v));
  else if constexpr (std::is_same<FileType, unsigned int>::value)
    return v > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(v);
  else
    return static_cast<int>(v);
}

// Whether slope/intercept can be applied to an integer file without losing
// levels: the slope must be at least 1 in magnitude and every scaled value
// must fit a short. Otherwise (8-bit files with slope 1/255, say) the
// stored values are kept and the scaling stays in the header record.
bool ScalingKeepsLevels(const nifti_image* nim, float slope, float intercept)
{
  if (nim->datatype == DT_FLOAT32 || nim->datatype == DT_FLOAT64)
    return true;
  if (std::fabs(slope) < 1.0f)
    return false;
  bool fits = true;
  VisitNiftiData(nim, [&](auto values) {
    for (size_t i = 0; i < static_cast<size_t>(nim->nvox) && fits; ++i) {
      const double v = static_cast<double>(values[i]) * slope + intercept;
      fits = v >= -32768.0 && v <= 32767.0;
    }
  });
  return fits;
}

// Fractions of a float file, and integers beyond the short range that the
// file's own scaling does not bring into it, are kept through a linear map
// into the short levels (stored as the image's slope and intercept).
// Answers false, touching nothing, when the usual conversion keeps every
// value; otherwise reads the pixels into `image`.
bool ReadThroughMapping(const nifti_image* nim, mevImageInfo& info, mevImageDataT<short>* image, bool& read)
{
  read = false;
  const int count = info.GetNumberOfPixels();
  const double slope = info.m_fSlope, intercept = info.m_fIntercept;
  const bool floatFile = nim->datatype == DT_FLOAT32 || nim->datatype == DT_FLOAT64;
  if (!floatFile && (slope != 1.0 || intercept != 0.0)
      && ScalingKeepsLevels(nim, static_cast<float>(slope), static_cast<float>(intercept)))
    return false;
  // A float file's values are the scaled ones; an integer file keeps its
  // stored values and the map goes on top of its scaling.
  auto valueOf = [&](double stored) { return floatFile ? stored * slope + intercept : stored; };
  double low = HUGE_VAL, high = -HUGE_VAL;
  bool needed = false;
  VisitNiftiData(nim, [&](auto values) {
    for (int i = 0; i < count; ++i) {
      const double v = valueOf(static_cast<double>(values[i]));
      if (!std::isfinite(v))
        continue;
      low = std::min(low, v);
      high = std::max(high, v);
      needed = needed || v < -32768.0 || v > 32767.0 || (floatFile && v != std::trunc(v));
    }
  });
  if (!needed)
    return false;
  const mevIntensityMapping map = IntensityMappingForRange(low, high);
  info.m_usDataType = 15;
  info.m_iByteOfType = 2;
  info.m_fSlope = static_cast<float>(floatFile ? map.scale : slope * map.scale);
  info.m_fIntercept = static_cast<float>(floatFile ? map.offset : slope * map.offset + intercept);
  info.m_bPixelsUnscaled = true;
  if (!image->NewImage(info.m_iDimension, info.m_iSize, info.m_fSpacing, &info))
    return true;
  image->SetImageInfo(&info);
  short* out = image->GetImageData();
  VisitNiftiData(nim, [&](auto values) {
    for (int i = 0; i < count; ++i)
      out[i] = MapIntoShort(valueOf(static_cast<double>(values[i])), map);
  });
  read = true;
  return true;
}

using NiftiImagePtr = std::unique_ptr<nifti_image, void (*)(nifti_image*)>;

// Reads header and pixels, refusing headers whose pixel count our int-indexed
// containers cannot hold before any pixel memory is requested.
// `warn` is false for the read-back of a file just written, whose forms are
// the ones its grid was read with.
NiftiImagePtr LoadNifti(const std::string& given, const std::string& resolved, mevImageInfo& info, bool& headerOk,
                        bool warn = true)
{
  QuietNiftiLibrary();
  headerOk = false;
  const std::string problem = CheckNiftiHeader(resolved);
  if (!problem.empty()) {
    PrintError("Open nifti image %s failed because %s\n", given.c_str(), problem.c_str());
    return NiftiImagePtr(nullptr, nifti_image_free);
  }
  NiftiImagePtr nim(nifti_image_read(resolved.c_str(), 0), nifti_image_free);
  if (!nim) {
    PrintError("Open nifti image %s failed\n", given.c_str());
    return nim;
  }
  if (!ReadNiftiHeader(&info, nim.get()))
    return NiftiImagePtr(nullptr, nifti_image_free);
  // We place the image by its qform; tools that prefer the sform (and our
  // -export-ras file) see it elsewhere when the two differ.
  const double disagreement = QformSformDisagreement(nim.get());
  if (warn && disagreement > kQformSformTolerance)
    PrintWarning("%s: its qform and sform disagree by up to %.2f mm at its corners; the qform is used, tools "
                 "reading the sform see the image elsewhere\n",
                 given.c_str(), disagreement);
  if (nim->nvox <= 0 || static_cast<long long>(nim->nvox) > INT_MAX
      || info.GetNumberOfPixelsChecked() != static_cast<long long>(nim->nvox)) {
    PrintError("Open nifti image %s failed because its size of %lld voxels is not supported\n", given.c_str(),
               static_cast<long long>(nim->nvox));
    return NiftiImagePtr(nullptr, nifti_image_free);
  }
  if (!LoadNiftiPixels(nim.get())) {
    PrintError("Open nifti image %s failed because its pixel data is missing, damaged or shorter than its header says\n",
               given.c_str());
    return NiftiImagePtr(nullptr, nifti_image_free);
  }
  headerOk = true;
  return nim;
}

}  // namespace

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
  info->m_fSlope = (nim->scl_slope == 0.0f) ? 1.0f : nim->scl_slope;
  info->m_fIntercept = nim->scl_inter;
  info->m_strFileName = nim->fname ? nim->fname : "";
  info->m_strImageFormat = "nii";
  for (int i = 0; i < 3; ++i)
    info->m_iSize[i] = (i < ndim && nim->dim[i + 1] > 0) ? nim->dim[i + 1] : 1;
  long long frames = 1;
  if (ndim >= 4)
    for (int i = 4; i <= ndim; ++i) {
      frames *= (nim->dim[i] > 0 ? nim->dim[i] : 1);
      if (frames > INT_MAX)
        frames = INT_MAX;
    }
  info->m_iSize[3] = static_cast<int>(frames);
  info->m_iDimension = ndim >= 4 ? 4 : ndim;
  if (info->m_iDimension == 4 && info->m_iSize[3] == 1)
    info->m_iDimension = 3;
  for (int i = 0; i < 4; ++i) {
    const float spacing = std::fabs(nim->pixdim[i + 1]);
    info->m_fSpacing[i] = (spacing == 0.0f || std::isnan(spacing)) ? 1.0f : spacing;
  }
  info->m_usDataType = code;
  info->m_iByteOfType = bytes;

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
    m[0][3] = (info->m_iSize[0] - 1) * 0.5f;
    m[1][3] = (1 - info->m_iSize[1]) * 0.5f;
    m[2][3] = (1 - info->m_iSize[2]) * 0.5f;
  }
  if (GetDeterminant3(&info->m_fImageToWorldMatrix[0][0], 4) == 0.0f) {
    PrintError("open image:%s failed because its orientation matrix is singular\n", info->m_strFileName.c_str());
    return false;
  }
  info->UpdateOrientation(kOrientationFromMatrix);
  info->m_iOrientationMethod = method;
  mevImageInfo::NiftiForms& forms = info->m_NiftiForms;
  forms.read = true;
  forms.qformCode = nim->qform_code > 0 ? nim->qform_code : 0;
  forms.sformCode = nim->sform_code > 0 ? nim->sform_code : 0;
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
  nim->datatype = NiftiDatatypeOfGiplCode(info->m_usDataType);
  nim->nbyper = info->m_iByteOfType;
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
  nim->iname_offset = 352;
  return true;
}

bool ReadNiftiImage(mevImageDataT<short>* image, const std::string& name)
{
  const std::string resolved = ResolveNiftiFileName(name);
  mevImageInfo info;
  bool loaded = false;
  NiftiImagePtr nim = LoadNifti(name, resolved, info, loaded);
  if (!loaded)
    return false;
  const int count = info.GetNumberOfPixels();
  const float slope = info.m_fSlope, intercept = info.m_fIntercept;

  bool mapped = false;
  if (ReadThroughMapping(nim.get(), info, image, mapped)) {
    if (!mapped)
      return false;
  } else if (nim->nbyper == 2) {
    // 16-bit files keep their type code. Unsigned values are read as
    // unsigned (and clamped into the short range), never reinterpreted.
    short* data = new (std::nothrow) short[static_cast<size_t>(count)];
    if (!data) {
      PrintError("Open nifti image %s failed: out of memory for %d voxels\n", name.c_str(), count);
      return false;
    }
    const bool integer = IsIntegerTypeCode(info.m_usDataType);
    const bool scaled = (slope != 1.0f || intercept != 0.0f) && ScalingKeepsLevels(nim.get(), slope, intercept);
    info.m_bPixelsUnscaled = !scaled && (slope != 1.0f || intercept != 0.0f);
    VisitNiftiData(nim.get(), [&](auto values) {
      for (int i = 0; i < count; ++i) {
        if (!scaled) {
          data[i] = ClampToShort(values[i]);
          continue;
        }
        const float v = values[i] * slope + intercept;
        data[i] = integer ? RoundToShort(v) : TruncateToShort(v);
      }
    });
    image->SetImageData(data, &info);
    image->SetImageInfo(&info);
  } else {
    // Other pixel types are converted value by value into the container's type.
    info.m_usDataType = static_cast<unsigned short>(image->GetDataType());
    info.m_iByteOfType = 2;
    if (!image->NewImage(info.m_iDimension, info.m_iSize, info.m_fSpacing, &info))
      return false;
    image->SetImageInfo(&info);
    short* out = image->GetImageData();
    const bool integerFile = nim->datatype != DT_FLOAT32 && nim->datatype != DT_FLOAT64;
    if (integerFile && (slope != 1.0f || intercept != 0.0f) && !ScalingKeepsLevels(nim.get(), slope, intercept)) {
      info.m_bPixelsUnscaled = true;
      image->SetImageInfo(&info);
      VisitNiftiData(nim.get(), [&](auto data) {
        for (int i = 0; i < count; ++i)
          out[i] = ClampToShort(FileValueToInt(data[i]));
      });
    } else if (IsIntegerTypeCode(info.m_usDataType)) {
      const bool identity = slope == 1.0f && intercept == 0.0f;
      VisitNiftiData(nim.get(), [&](auto data) {
        using FileType = std::remove_const_t<std::remove_pointer_t<decltype(data)>>;
        // Byte values are shorts already: the general rounding would keep them.
        if constexpr (sizeof(FileType) == 1) {
          if (identity) {
            std::copy(data, data + count, out);
            return;
          }
        }
        for (int i = 0; i < count; ++i)
          out[i] = RoundToShort(FileValueToInt(data[i]) * slope + intercept);
      });
    } else {
      VisitNiftiData(nim.get(), [&](auto data) {
        for (int i = 0; i < count; ++i)
          out[i] = TruncateToShort(slope * static_cast<double>(data[i]) + intercept);
      });
    }
  }
  PrintSuccess("open image %s !\n", resolved.c_str());
  return true;
}

bool ReadNiftiImage(mevImageDataT<float>* image, const std::string& name)
{
  const std::string resolved = ResolveNiftiFileName(name);
  mevImageInfo info;
  bool loaded = false;
  NiftiImagePtr nim = LoadNifti(name, resolved, info, loaded);
  if (!loaded || nim->nbyper != 4)
    return false;
  const int count = info.GetNumberOfPixels();
  float* data = new (std::nothrow) float[static_cast<size_t>(count)];
  if (!data) {
    PrintError("Open nifti image %s failed: out of memory for %d voxels\n", name.c_str(), count);
    return false;
  }
  // 32-bit integer files are converted by value (their bits are no floats).
  VisitNiftiData(nim.get(), [&](auto values) {
    for (int i = 0; i < count; ++i)
      data[i] = static_cast<float>(values[i]);
  });
  const float slope = info.m_fSlope, intercept = info.m_fIntercept;
  if (slope != 1.0f || intercept != 0.0f) {
    const bool integer = IsIntegerTypeCode(info.m_usDataType);
    for (int i = 0; i < count; ++i) {
      const float scaled = slope * data[i] + intercept;
      data[i] = integer ? static_cast<float>(RoundHalfAwayFromZero(scaled)) : scaled;
    }
  }
  image->SetImageData(data, &info);
  image->SetImageInfo(&info);
  PrintSuccess("open image %s !\n", resolved.c_str());
  return true;
}

namespace {

template <class T>
bool WriteNifti(const mevImageDataT<T>* image, short type, const std::string& name, int gzipLevel)
{
  QuietNiftiLibrary();
  mevImageInfo info;
  image->GetImageInfo(&info);
  info.m_usDataType = static_cast<unsigned short>(type);
  info.m_iByteOfType = static_cast<int>(sizeof(T));
  info.m_strFileName = name;

  nifti_image header;
  std::memset(&header, 0, sizeof(header));
  WriteNiftiHeader(&header, &info);
  nifti_1_header raw = nifti_convert_nim2nhdr(&header);
  const std::string temporary = TemporaryNameFor(name);
  NiftiImagePtr nim(nifti_convert_nhdr2nim(raw, temporary.c_str()), nifti_image_free);
  if (!nim || nifti_set_filenames(nim.get(), temporary.c_str(), 0, 1) != 0) {
    PrintError("Save image %s failed\n", name.c_str());
    return false;
  }
  nim->iname_offset = 352;

  const int count = image->GetNumberOfPixels();
  T* data = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
  if (!data) {
    PrintError("Save image %s failed: out of memory\n", name.c_str());
    return false;
  }
  const T* pixels = image->GetImageData();
  const float slope = info.m_fSlope, intercept = info.m_fIntercept;
  if ((slope != 1.0f || intercept != 0.0f) && slope != 0.0f && !info.m_bPixelsUnscaled) {
    const bool integer = IsIntegerTypeCode(info.m_usDataType);
    for (int i = 0; i < count; ++i) {
      const double unscaled = (pixels[i] - intercept) / slope;
      if constexpr (std::is_same<T, short>::value)
        data[i] = integer ? RoundToShort(unscaled) : TruncateToShort(unscaled);
      else
        data[i] = static_cast<float>(integer ? RoundHalfAwayFromZero(unscaled) : unscaled);
    }
  } else {
    std::memcpy(data, pixels, sizeof(T) * static_cast<size_t>(count));
  }
  nim->data = data;  // released by nifti_image_free
  // A gzip level goes to zlib as the digit of the open mode ("wb1").
  const std::string mode = gzipLevel >= 1 && gzipLevel <= 9 && nifti_is_gzfile(temporary.c_str())
                               ? "wb" + std::to_string(gzipLevel)
                               : std::string("wb");
  // What nifti_image_write does, with the mode; the handle it may return
  // is released the same way.
  if (znzFile file = nifti_image_write_hdr_img(nim.get(), 1, mode.c_str()))
    std::free(file);
  nim.reset();
  // nifti_image_write reports no failure: the file written under the
  // temporary name is read back (header and every pixel byte) before it
  // replaces the output.
  mevImageInfo check;
  bool loaded = false;
  QuietNiftiLibrary();
  {
    // A short file here is a failed write (a full disk, the file size
    // limit), reported below under the output's own name.
    const ErrorLinesMuted quiet;
    LoadNifti(temporary, temporary, check, loaded, false);
  }
  if (!loaded) {
    std::remove(temporary.c_str());
    PrintError("writing %s failed: the file could not be written whole (is the disk full?)\n", name.c_str());
    return false;
  }
  if (!CommitTemporaryFile(temporary, name)) {
    std::remove(temporary.c_str());
    PrintError("Save image %s failed\n", name.c_str());
    return false;
  }
  PrintSuccess("Save image %s\n", name.c_str());
  return true;
}

}  // namespace

bool WriteNiftiImage(const mevImageDataT<short>* image, short type, const std::string& name, int gzipLevel)
{
  if (type != 15 && type != 16) {
    PrintWarning("short images are saved as 16-bit pixels, type %d written as 15\n", type);
    type = 15;
  }
  return WriteNifti(image, type, name, gzipLevel);
}

bool WriteNiftiImage(const mevImageDataT<float>* image, short type, const std::string& name, int gzipLevel)
{
  if (type != 64) {
    PrintWarning("float images are saved as 32-bit float pixels, type %d written as 64\n", type);
    type = 64;
  }
  return WriteNifti(image, type, name, gzipLevel);
}

bool ReadNiftiSformMatrix(const std::string& name, double sform[4][4])
{
  const std::string resolved = ResolveNiftiFileName(name);
  if (!CheckNiftiHeader(resolved).empty())
    return false;
  QuietNiftiLibrary();
  NiftiImagePtr nim(nifti_image_read(resolved.c_str(), 0), nifti_image_free);
  if (!nim || nim->sform_code <= 0)
    return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      sform[r][c] = nim->sto_xyz.m[r][c];
  return true;
}
