/*
 * Reads and writes GIPL images in short and float containers. ReadHeaderBytes picks the byte order
 * from the magic at offset 252, and ReadGiplHeader turns the 256 header bytes into an mevImageInfo
 * holding sizes, spacing, type code, orientation and origin. OpenGiplFile checks the type code and
 * the file's length before it allocates pixels and converts them; hdr and img names go to the
 * Analyze reader instead. SaveGiplFile writes every field big-endian, converts the pixels to the
 * chosen type, and writes through a temporary file that is committed to the name only after every
 * write has succeeded.
 */
#include "imageio/mevGiplIO.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <type_traits>
#include <vector>

#include "base/console.h"
#include "base/mevFileName.h"
#include "image/mevMatrixArray.h"
#include "image/mevPixelConversion.h"
#include "imageio/mevAnalyzeIO.h"
#include "imageio/mevBigEndian.h"
#include "imageio/mevIntensityMapping.h"

namespace {

// The magic at offset 252 must equal one of these values, read either as stored or byte-swapped.
// Whichever reading matches decides the byte order of every other field.
constexpr std::uint32_t kMagic = 719555000u;       // 2AE389B8
constexpr std::uint32_t kMagicOld = 4026526128u;   // EFFFE9B0
constexpr int kHeaderSize = 256;

// Gives a message for each type code this reader knows and nullptr for any other code. Callers use
// the result both as a validity test and as the text they print.
const char* TypeMessage(int code)
{
  switch (code) {
    case 7: return "image data type GIPL_CHAR\n";
    case 8: return "image data type GIPL_U_CHAR\n";
    case 15: return "image data type GIPL_SHORT\n";
    case 16: return "image data type GIPL_U_SHORT\n";
    case 31: return "image data type GIPL_U_INT\n";
    case 32: return "image data type GIPL_INT\n";
    case 64: return "image data type GIPL_FLOAT\n";
    case 65: return "image data type GIPL_DOUBLE (long double 64bits) \n";
    default: return nullptr;
  }
}

// Reads the 256 header bytes and tells the byte order; false (with the
// message) when the file cannot be read or the magic matches neither order.
bool ReadHeaderBytes(const std::string& name, unsigned char header[kHeaderSize], bool& swap)
{
  std::ifstream file(name, std::ios::binary);
  if (!file.is_open()) {
    std::fprintf(stderr, "error: open file %s failed!\n", name.c_str());
    return false;
  }
  if (!file.read(reinterpret_cast<char*>(header), kHeaderSize)) {
    PrintError("Open Image:%s Failed because its header is shorter than %d bytes\n", name.c_str(), kHeaderSize);
    return false;
  }
  const std::uint32_t magic = ReadField<std::uint32_t>(header, 252, false);
  if (magic == kMagic || magic == kMagicOld) {
    swap = false;
    return true;
  }
  const std::uint32_t swapped = ReadField<std::uint32_t>(header, 252, true);
  if (swapped == kMagic || swapped == kMagicOld) {
    swap = true;
    return true;
  }
  std::fprintf(stderr, "error: Open Image:%s Failed due to wrong header -- magic %u\n", name.c_str(), magic);
  return false;
}

// Measures the file by opening it at its end, and gives -1 when it cannot be opened. The pixel
// section is checked against this length before any memory is allocated.
long long FileSize(const std::string& name)
{
  std::ifstream file(name, std::ios::binary | std::ios::ate);
  return file.is_open() ? static_cast<long long>(file.tellg()) : -1;
}

template <class T>
bool OpenGiplFile(mevImageDataT<T>* image, const std::string& name)
{
  std::string extension = GetFileExtension(name);
  // Analyze names go to ReadAnalyze, which signals success with 0.
  if (extension == "hdr" || extension == "img")
    return ReadAnalyze(name, image, true) == 0;
  mevImageInfo info;
  if (!ReadGiplHeader(&info, name, false, static_cast<int>(sizeof(T))))
    return false;
  // The header is read a second time for the fields ReadGiplHeader does not keep (flags and user
  // value) and for the byte order.
  unsigned char header[kHeaderSize];
  bool swap = false;
  if (!ReadHeaderBytes(name, header, swap))
    return false;
  const int code = info.m_usDataType;
  const bool bytes = code == 7 || code == 8;
  // Short images take every integer and float type: values beyond the
  // short levels are kept through a stored map.
  const bool wide = code == 31 || code == 32 || code == 64;
  // A short container also accepts the byte, 32-bit integer and float codes. Any other pairing
  // that ContainerTakes refuses fails here, and the message tells a known but unmatched code from
  // an unknown one.
  if (!ContainerTakes<T>(code) && !((bytes || wide) && std::is_same<T, short>::value)) {
    image->ReleaseImage();
    const bool known = TypeMessage(code) != nullptr;
    std::fprintf(stderr,
                 known ? "error: Open Image:%s failed because unmatched data type from image file and the gipltemplate reader !\n"
                       : "error: Open Image:%s failed because unrecoginised data type !\n",
                 name.c_str());
    return false;
  }
  // The pixel section must hold what the header promises, checked before
  // any pixel memory is requested.
  const long long count = info.GetNumberOfPixelsChecked();
  // Bytes per stored pixel: 1 for codes 7 and 8, 2 for codes 15 and 16, and 4 for every other
  // accepted code.
  const int width = bytes ? 1 : (code == 15 || code == 16) ? 2 : 4;
  // For example, a 256x256x100 image with code 15 needs 256 + 6553600 * 2 = 13107456 bytes, and a
  // shorter file is refused. A count above INT_MAX is refused as well.
  if (count > INT_MAX || FileSize(name) < kHeaderSize + count * width) {
    image->ReleaseImage();
    std::fprintf(stderr, "error: Open Image:%s Failed because the image raw data size inconsistent with Header!\n",
                 name.c_str());
    return false;
  }
  if (!image->NewImage(info.m_iDimension, info.m_iSize, info.m_fSpacing, &info))
    return false;
  image->SetImageInfo(&info);
  // The flags at offset 186 and the user value at 244 are kept on the image, so SaveGiplFile can
  // write them back at the same offsets.
  image->SetGiplFlags(ReadField<short>(header, 186, swap));
  image->SetGiplUserValue(ReadField<int>(header, 244, swap));

  std::ifstream file(name, std::ios::binary);
  std::vector<unsigned char> raw(static_cast<size_t>(count * width));
  if (!file.seekg(kHeaderSize) || !file.read(reinterpret_cast<char*>(raw.data()), static_cast<long>(raw.size()))) {
    image->ReleaseImage();
    std::fputs("error: read gipl file error when reading graylevel data\n", stderr);
    return false;
  }
  T* pixels = image->GetImageData();
  // In a short container, code 16 and the wide codes go through StoreWidePixelsAsShortLevels with
  // the image info, so values beyond the short range are mapped rather than cut. Codes 7, 8 and 15
  // fall through to the direct loop.
  if constexpr (std::is_same<T, short>::value) {
    if (wide || code == 16) {
      StoreWidePixelsAsShortLevels(raw.data(), count, width, code, swap, pixels, image->m_ImageInfo);
      PrintSuccess("open image %s !\n", name.c_str());
      return true;
    }
  }
  // Direct conversion: each element is decoded in the file's byte order and cast to T. Unsigned
  // short values are clamped to the short range first, and a code matched by no branch is read as
  // a 4-byte float.
  for (long long i = 0; i < count; ++i) {
    const unsigned char* at = raw.data() + i * width;
    if (code == 8)
      pixels[i] = static_cast<T>(at[0]);
    else if (code == 7)
      pixels[i] = static_cast<T>(static_cast<signed char>(at[0]));
    else if (code == 15)
      pixels[i] = static_cast<T>(ReadField<short>(at, 0, swap));
    else if (code == 16)
      pixels[i] = static_cast<T>(ClampToShort(ReadField<unsigned short>(at, 0, swap)));
    else if (code == 31)
      pixels[i] = static_cast<T>(ReadField<std::uint32_t>(at, 0, swap));
    else if (code == 32)
      pixels[i] = static_cast<T>(ReadField<std::int32_t>(at, 0, swap));
    else
      pixels[i] = static_cast<T>(ReadField<float>(at, 0, swap));
  }
  PrintSuccess("open image %s !\n", name.c_str());
  return true;
}

template <class T>
bool SaveGiplFile(const mevImageDataT<T>* image, short type, const std::string& name)
{
  // A type code must lie in 1 to 65. Within that range, TypeMessage tells known codes from unknown
  // ones for the messages below.
  if (type <= 0 || type > 65) {
    std::fputs("set idatatype before save image\n", stderr);
    return false;
  }
  const char* message = TypeMessage(type);
  if (message)
    PrintSuccess("%s", message);
  if (!ContainerTakes<T>(type)) {
    if (message)
      PrintError("unmatched data type from image and saving type !\n");
    else
      std::fputs("Error: unrecognized image data type\n", stderr);
    return false;
  }
  if (!image || image->IsEmpty()) {
    PrintError("try to save zero pointer image\n");
    return false;
  }
  const mevImageInfo& info = image->m_ImageInfo;
  const long long count = image->GetNumberOfPixels();
  PrintDebug("save image volume%lld\n", count);

  // The header is zero-filled, so every byte not set below is written as zero. It uses the same
  // offsets ReadGiplHeader reads: sizes at 0, type at 8, spacing at 10, matrix at 106, origin at
  // 204.
  unsigned char header[kHeaderSize] = {};
  for (int i = 0; i < 4; ++i) {
    WriteBigEndian<std::uint16_t>(header, 2 * i, static_cast<std::uint16_t>(info.m_iSize[i]));
    WriteBigEndian<float>(header, 10 + 4 * i, info.m_fSpacing[i]);
    WriteBigEndian<double>(header, 204 + 8 * i, info.m_fOrigin[i]);
  }
  WriteBigEndian<std::uint16_t>(header, 8, static_cast<std::uint16_t>(type));
  float matrix[12] = {};
  const float(&M)[4][4] = info.m_fImageToWorldMatrix;
  // When GetDeterminant3 of the image-to-world matrix is positive, only the first two columns of
  // the orientation rotation are stored, at elements 0-2 and 4-6. Elements 8-10 stay zero, which
  // ReadGiplHeader takes as the sign to rebuild the third axis by cross product. Otherwise the
  // full 3x4 matrix is stored.
  if (GetDeterminant3(&M[0][0], 4) > 0.0f) {
    for (int r = 0; r < 3; ++r) {
      matrix[r] = info.m_fOrientationRotationMatrix[r][0];
      matrix[4 + r] = info.m_fOrientationRotationMatrix[r][1];
    }
  } else {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        matrix[r * 4 + c] = M[r][c];
  }
  for (int i = 0; i < 12; ++i)
    WriteBigEndian<float>(header, 106 + 4 * i, matrix[i]);
  WriteBigEndian<short>(header, 186, image->GetGiplFlags());
  WriteBigEndian<double>(header, 188, static_cast<double>(image->GetPixelMin()));
  WriteBigEndian<double>(header, 196, static_cast<double>(image->GetPixelMax()));
  WriteBigEndian<int>(header, 244, image->GetGiplUserValue());
  WriteBigEndian<std::uint32_t>(header, 252, kMagic);

  const int width = (type == 15 || type == 16) ? 2 : 4;
  std::vector<unsigned char> raw(static_cast<size_t>(count * width));
  const float slope = info.m_fSlope, intercept = info.m_fIntercept;
  // Pixels go back to stored units as (v - intercept) / slope. An integer container rounds half
  // away from zero and others truncate. For example, slope 2, intercept 10 and v = 15 in a short
  // container give 2.5, which rounds to 3. This step is skipped for an identity scale, a zero
  // slope, or pixels flagged unscaled.
  const bool unscale = (slope != 1.0f || intercept != 0.0f) && slope != 0.0f && !info.m_bPixelsUnscaled;
  const bool integerContainer = IsIntegerTypeCode(image->GetDataType());
  PrintDebug("starting check swap %lld\n", count);
  for (long long i = 0; i < count; ++i) {
    double v = image->GetPixelByIndex(static_cast<int>(i));
    if (unscale)
      v = integerContainer ? RoundHalfAwayFromZero((v - intercept) / slope) : std::trunc((v - intercept) / slope);
    unsigned char* at = raw.data() + i * width;
    // Codes 15 and 16 are clamped to short and code 64 is written as float. Every other code is
    // written as a 32-bit integer, with NaN written as 0 and other values clamped to the int32
    // range.
    if (type == 15 || type == 16)
      WriteBigEndian<short>(at, 0, ClampToShort(v));
    else if (type == 64)
      WriteBigEndian<float>(at, 0, static_cast<float>(v));
    else
      WriteBigEndian<std::int32_t>(at, 0, static_cast<std::int32_t>(std::isnan(v) ? 0.0 : std::fmax(-2147483648.0, std::fmin(2147483647.0, v))));
  }
  PrintDebug("starting writing to file\n");
  // An existing file under the name is replaced only by a complete one. On any write or commit
  // failure, the temporary file is removed.
  const std::string temporary = TemporaryNameFor(name);
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    std::fprintf(stderr, "error: Open File %s as gipl file name Failed!\n", name.c_str());
    return false;
  }
  file.write(reinterpret_cast<const char*>(header), kHeaderSize);
  file.write(reinterpret_cast<const char*>(raw.data()), static_cast<long>(raw.size()));
  file.close();
  if (file.fail() || !CommitTemporaryFile(temporary, name)) {
    std::remove(temporary.c_str());
    PrintError("writing %s failed\n", name.c_str());
    return false;
  }
  PrintSuccess("Save image %s\n", name.c_str());
  return true;
}

}  // namespace

bool ReadGiplHeader(mevImageInfo* info, std::string name, bool verbose, int bytesPerPixel)
{
  unsigned char header[kHeaderSize];
  bool swap = false;
  if (!info || !ReadHeaderBytes(name, header, swap))
    return false;
  int size[4];
  float spacing[4];
  for (int i = 0; i < 4; ++i) {
    size[i] = ReadField<std::uint16_t>(header, 2 * i, swap);
    // A zero size reads as 1, so no axis makes the pixel count zero.
    if (size[i] == 0)
      size[i] = 1;
    spacing[i] = ReadField<float>(header, 10 + 4 * i, swap);
    // Zero or negative spacing becomes 1. NaN is left for the finiteness check below to refuse.
    if (!(spacing[i] > 0.0f) && !std::isnan(spacing[i]))
      spacing[i] = 1.0f;
  }
  const int code = ReadField<std::uint16_t>(header, 8, swap);
  float m[12];
  for (int i = 0; i < 12; ++i)
    m[i] = ReadField<float>(header, 106 + 4 * i, swap);
  double origin[4];
  for (int i = 0; i < 4; ++i)
    origin[i] = ReadField<double>(header, 204 + 8 * i, swap);
  // A geometry field that is not a number would place the image nowhere.
  bool finite = true;
  for (int i = 0; i < 4; ++i)
    finite = finite && std::isfinite(spacing[i]) && std::isfinite(origin[i]);
  for (const float value : m)
    finite = finite && std::isfinite(value);
  if (!finite) {
    PrintError("Open Image:%s failed because its spacing, orientation or origin is not a finite number\n",
               name.c_str());
    return false;
  }

  info->m_strFileName = name;
  info->m_strImageFormat = "gipl";
  info->m_usDataType = static_cast<unsigned short>(code);
  info->m_iByteOfType = bytesPerPixel;
  // Axes copied into info: 4 when the fourth size is at least 2, 3 when the third is, else 2. For
  // example, sizes 128,128,1,1 copy two axes, while m_iDimension below is still set to 3.
  const int axes = size[3] >= 2 ? 4 : (size[2] >= 2 ? 3 : 2);
  for (int i = 0; i < axes; ++i) {
    info->m_fSpacing[i] = spacing[i];
    info->m_iSize[i] = size[i];
    info->m_fOrigin[i] = static_cast<float>(origin[i]);
  }
  // Elements 0-5 all zero mean no orientation was stored, so it is derived from spacing. Nonzero
  // elements 8-10 mean a full 3x4 matrix. Otherwise elements 0-2 and 4-6 are the x and y axes.
  if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0 && m[4] == 0 && m[5] == 0) {
    info->UpdateOrientation(kOrientationFromSpacing);
  } else if (m[8] != 0 || m[9] != 0 || m[10] != 0) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        info->m_fImageToWorldMatrix[r][c] = m[r * 4 + c];
    info->m_fImageToWorldMatrix[3][0] = info->m_fImageToWorldMatrix[3][1] = info->m_fImageToWorldMatrix[3][2] = 0.0f;
    info->m_fImageToWorldMatrix[3][3] = 1.0f;
    info->UpdateOrientation(kOrientationFromMatrix);
  } else {
    const float x[3] = {m[0], m[1], m[2]}, y[3] = {m[4], m[5], m[6]};
    // z is the cross product of x and y. For example, x = (1,0,0) and y = (0,1,0) give z =
    // (0,0,1).
    const float z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    for (int r = 0; r < 3; ++r) {
      info->m_fOrientationRotationMatrix[r][0] = x[r];
      info->m_fOrientationRotationMatrix[r][1] = y[r];
      info->m_fOrientationRotationMatrix[r][2] = z[r];
    }
    info->UpdateOrientation(kOrientationFromRotationOrigin);
  }
  info->m_iDimension = size[3] >= 2 ? 4 : 3;
  // Only a verbose call refuses an unknown type code here. OpenGiplFile passes false and relies on
  // its own type check.
  if (verbose) {
    const char* message = TypeMessage(code);
    if (!message) {
      PrintError("unrecognized data type !\n");
      return false;
    }
    if (g_iVerbose > 0) {
      PrintSuccess("%s", message);
      std::fputs(info->GetInfoString().c_str(), stdout);
      PrintSuccess("check header over !\n");
    }
  }
  return true;
}

template <>
bool mevImageDataT<short>::OpenGipl(std::string name)
{
  // Only the short and float containers get a GIPL reader, and both share OpenGiplFile.
  return OpenGiplFile(this, name);
}

template <>
bool mevImageDataT<float>::OpenGipl(std::string name)
{
  return OpenGiplFile(this, name);
}

bool SaveGipl(const mevImageDataT<short>* image, short type, std::string name)
{
  return SaveGiplFile(image, type, name);
}

bool SaveGipl(const mevImageDataT<float>* image, short type, std::string name)
{
  return SaveGiplFile(image, type, name);
}
