#include "imageio/mevNiftiIO.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <type_traits>

#include <sys/stat.h>

#include "base/console.h"
#include "base/mevFileName.h"
#include "image/mevPixelConversion.h"
#include "imageio/mevFileBytes.h"
#include "imageio/mevFilePrefetch.h"
#include "imageio/mevFileStream.h"
#include "imageio/mevIntensityMapping.h"
#include "imageio/mevNiftiChecks.h"
#include "imageio/mevNiftiLibrary.h"

namespace {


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

// A header record whose pixels (nim->data) point into a buffer owned by
// the caller: only the record is released.
void FreeHeaderRecord(nifti_image* nim)
{
  if (nim)
    nim->data = nullptr;
  nifti_image_free(nim);
}


// A NIfTI file read whole into memory, each of its files read once.
struct LoadedNifti
{
  mevBytes file;    // the single file, or the header of a pair (inflated)
  mevBytes pixels;  // the .img of a pair (inflated)
  mevBytes aligned; // the pixels, when the file's offset leaves them misaligned for their type
  NiftiImagePtr nim{nullptr, FreeHeaderRecord};
};

// The bytes of a file, inflated when they are a gzip stream (whatever the
// name says): from memory when the file was read ahead; from a pipe or a
// device no further than `length` says the image needs.
bool ReadFileBytes(const std::string& path, mevBytes& bytes, std::string& reason, const mevStreamLength& length)
{
  if (TakePrefetchedFile(path, bytes))
    return true;
  if (IsStreamFile(path))
    return ReadStreamInflated(path, sizeof(nifti_1_header), length, bytes, reason);
  return ReadFileInflated(path, bytes, reason);
}

// The pixel file of a NIfTI pair: the header's name with .img (or .img.gz)
// in the case of the given suffix.
std::string PairPixelFileName(const std::string& header)
{
  const bool upper = header.size() >= 4 && header.compare(header.size() - 3, 3, "HDR") == 0;
  const std::string stem = header.substr(0, header.size() - 4) + (upper ? ".IMG" : ".img");
  if (!FileExists(stem) && FileExists(stem + (upper ? ".GZ" : ".gz")))
    return stem + (upper ? ".GZ" : ".gz");
  return stem;
}

// The data offset of a raw header, in this machine's byte order.
float DataOffset(const nifti_1_header& header)
{
  float offset = header.vox_offset;
  if (header.sizeof_hdr != 348)
    nifti_swap_4bytes(1, &offset);
  return offset;
}

// Where each file read the sform of (when its code is positive): the
// exports need it after the read, and an input is read only once.
struct RememberedSform
{
  bool present;
  std::array<double, 16> matrix;
  // The file it came from: a regular file replaced since is read again.
  bool regular;
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
};

// Fills the identity fields; answers whether `path` is a regular file.
bool IdentifyFile(const std::string& path, RememberedSform& sform)
{
  struct stat status;
  sform.regular = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  if (!sform.regular)
    return false;
  sform.device = status.st_dev;
  sform.inode = status.st_ino;
  sform.size = status.st_size;
  sform.modified = status.st_mtim;
  return true;
}

bool SameFile(const RememberedSform& a, const RememberedSform& b)
{
  return a.regular == b.regular
         && (!a.regular
             || (a.device == b.device && a.inode == b.inode && a.size == b.size
                 && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec));
}

std::map<std::string, RememberedSform>& RememberedSforms()
{
  static std::map<std::string, RememberedSform> sforms;
  return sforms;
}

// Reads header and pixels, refusing headers whose pixel count our int-indexed
// containers cannot hold before any pixel is converted.
bool LoadNifti(const std::string& given, const std::string& resolved, mevImageInfo& info, LoadedNifti& loaded)
{
  QuietNiftiLibrary();
  std::string problem;
  if (!ReadFileBytes(resolved, loaded.file, problem, NiftiStreamLength)
      || !(problem = CheckNiftiHeader(loaded.file.data(), loaded.file.size())).empty()) {
    PrintError("Open nifti image %s failed because %s\n", given.c_str(), problem.c_str());
    return false;
  }
  nifti_1_header header;
  std::memcpy(&header, loaded.file.data(), sizeof(header));
  loaded.nim.reset(nifti_convert_nhdr2nim(header, resolved.c_str()));
  nifti_image* nim = loaded.nim.get();
  if (!nim) {
    PrintError("Open nifti image %s failed because its header is not a valid NIfTI-1 header\n", given.c_str());
    return false;
  }
  if (!ReadNiftiHeader(&info, nim))
    return false;
  // We place the image by its qform; tools that prefer the sform (and our
  // -export-ras file) see it elsewhere when the two differ.
  const double disagreement = QformSformDisagreement(nim);
  if (disagreement > kQformSformTolerance)
    PrintWarning("%s: its qform and sform disagree by up to %.2f mm at its corners; the qform is used, tools "
                 "reading the sform see the image elsewhere\n",
                 given.c_str(), disagreement);
  if (nim->nvox <= 0 || static_cast<long long>(nim->nvox) > INT_MAX
      || info.GetNumberOfPixelsChecked() != static_cast<long long>(nim->nvox)) {
    PrintError("Open nifti image %s failed because its size of %lld voxels is not supported\n", given.c_str(),
               static_cast<long long>(nim->nvox));
    return false;
  }
  const mevBytes* data = &loaded.file;
  // The library takes a .hdr name for a pair and any other name for a
  // single file, whatever the header's mark says.
  const bool pair = nim->nifti_type != NIFTI_FTYPE_NIFTI1_1;
  if (!pair && !(problem = CheckNiftiDataOffset(DataOffset(header), loaded.file.size(), true)).empty()) {
    PrintError("Open nifti image %s failed because %s\n", given.c_str(), problem.c_str());
    return false;
  }
  if (pair) {
    const std::string pixelFile = PairPixelFileName(resolved);
    // An offset that is no whole position is refused once the file is read.
    const float pixelOffset = DataOffset(header);
    const unsigned long long pixelFileBytes =
        (pixelOffset >= 0.0f && pixelOffset < 2147483648.0f ? static_cast<unsigned long long>(pixelOffset) : 0)
        + std::min(NiftiPixelBytes(header), ULLONG_MAX / 2);
    auto pixelFileLength = [&](const unsigned char*, size_t, unsigned long long& total, std::string&) {
      total = pixelFileBytes;
      return true;
    };
    if (!ReadFileBytes(pixelFile, loaded.pixels, problem, pixelFileLength)
        || !(problem = CheckNiftiDataOffset(DataOffset(header), loaded.pixels.size(), false)).empty()) {
      PrintError("Open nifti image %s failed because its pixel file %s: %s\n", given.c_str(), pixelFile.c_str(),
                 problem.c_str());
      return false;
    }
    data = &loaded.pixels;
  }
  // The offset was checked to be a whole number inside the file.
  const size_t offset = static_cast<size_t>(DataOffset(header));
  const size_t bytes = static_cast<size_t>(nim->nvox) * static_cast<size_t>(nim->nbyper);
  if (data->size() - offset < bytes) {
    PrintError("Open nifti image %s failed because its pixel data is missing, damaged or shorter than its header says\n",
               given.c_str());
    return false;
  }
  unsigned char* pixels = const_cast<mevBytes*>(data)->data() + offset;
  // Any whole offset is valid, but the pixels are read as their type: an
  // offset that is no multiple of the type's size gets them a copy of their own.
  if (offset % static_cast<size_t>(nim->nbyper) != 0) {
    loaded.aligned.assign(pixels, pixels + bytes);
    pixels = loaded.aligned.data();
  }
  if (nim->swapsize > 1 && nim->byteorder != nifti_short_order())
    nifti_swap_Nbytes(nim->nvox, nim->swapsize, pixels);
  nim->data = pixels;
  RememberedSform sform{nim->sform_code > 0, {}, false, 0, 0, 0, {}};
  IdentifyFile(resolved, sform);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      sform.matrix[static_cast<size_t>(r * 4 + c)] = nim->sto_xyz.m[r][c];
  RememberedSforms()[resolved] = sform;
  return true;
}

}  // namespace

bool ReadNiftiImage(mevImageDataT<short>* image, const std::string& name)
{
  const std::string resolved = ResolveNiftiFileName(name);
  mevImageInfo info;
  LoadedNifti file;
  if (!LoadNifti(name, resolved, info, file))
    return false;
  const nifti_image* nim = file.nim.get();
  const int count = info.GetNumberOfPixels();
  const float slope = info.m_fSlope, intercept = info.m_fIntercept;

  bool mapped = false;
  if (ReadThroughMapping(nim, info, image, mapped)) {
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
    const bool scaled = (slope != 1.0f || intercept != 0.0f) && ScalingKeepsLevels(nim, slope, intercept);
    info.m_bPixelsUnscaled = !scaled && (slope != 1.0f || intercept != 0.0f);
    VisitNiftiData(nim, [&](auto values) {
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
    if (integerFile && (slope != 1.0f || intercept != 0.0f) && !ScalingKeepsLevels(nim, slope, intercept)) {
      info.m_bPixelsUnscaled = true;
      image->SetImageInfo(&info);
      VisitNiftiData(nim, [&](auto data) {
        for (int i = 0; i < count; ++i)
          out[i] = ClampToShort(FileValueToInt(data[i]));
      });
    } else if (IsIntegerTypeCode(info.m_usDataType)) {
      const bool identity = slope == 1.0f && intercept == 0.0f;
      VisitNiftiData(nim, [&](auto data) {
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
      VisitNiftiData(nim, [&](auto data) {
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
  LoadedNifti file;
  if (!LoadNifti(name, resolved, info, file) || file.nim->nbyper != 4)
    return false;
  const nifti_image* nim = file.nim.get();
  const int count = info.GetNumberOfPixels();
  float* data = new (std::nothrow) float[static_cast<size_t>(count)];
  if (!data) {
    PrintError("Open nifti image %s failed: out of memory for %d voxels\n", name.c_str(), count);
    return false;
  }
  // 32-bit integer files are converted by value (their bits are no floats).
  VisitNiftiData(nim, [&](auto values) {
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

bool ReadNiftiSformMatrix(const std::string& name, double sform[4][4])
{
  const std::string resolved = ResolveNiftiFileName(name);
  // An image read before (each input is read once: a pipe can not be
  // read again) left its sform here.
  const auto found = RememberedSforms().find(resolved);
  RememberedSform now{};
  IdentifyFile(resolved, now);
  if (found != RememberedSforms().end() && SameFile(found->second, now)) {
    if (!found->second.present)
      return false;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        sform[r][c] = found->second.matrix[static_cast<size_t>(r * 4 + c)];
    return true;
  }
  mevBytes bytes;
  std::string problem;
  if (!ReadFileBytes(resolved, bytes, problem, NiftiStreamLength)
      || !CheckNiftiHeader(bytes.data(), bytes.size()).empty())
    return false;
  QuietNiftiLibrary();
  nifti_1_header header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  NiftiImagePtr nim(nifti_convert_nhdr2nim(header, resolved.c_str()), FreeHeaderRecord);
  if (!nim || nim->sform_code <= 0)
    return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      sform[r][c] = nim->sto_xyz.m[r][c];
  return true;
}
