/*
 * Reads an Analyze header and pixel file pair into a short or float image. ReadAnalyzePair
 * validates the 348-byte header, derives size, spacing, dimension and type code, and records them
 * in the image's info; with readPixels false it stops there. Otherwise it checks the type against
 * the container and the pixel file length against the header, allocates, converts every pixel to T
 * (short images may route wide types through a stored level map), then reverses rows in y.
 */
#include "imageio/mevAnalyzeIO.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <type_traits>
#include <vector>

#include "base/console.h"
#include "base/mevFileName.h"
#include "image/mevPixelConversion.h"
#include "imageio/mevBigEndian.h"
#include "imageio/mevIntensityMapping.h"

namespace {

constexpr int kHeaderSize = 348;

// Maps the header's datatype field to the library's type code; -1 marks an unsupported field and
// makes the read fail.
int CodeOfAnalyzeDatatype(int datatype)
{
  switch (datatype) {
    case 1: return 1;
    case 2: return 8;
    case 4: return 15;
    case 8: return 32;
    case 16: return 64;
    case 64: return 65;
    case 256: return 7;
    case 512: return 16;
    case 768: return 31;
    default: return -1;
  }
}

// stem + suffix, or stem + the upper-case suffix when only that file exists.
std::string PairFileName(const std::string& stem, const std::string& suffix)
{
  // When neither spelling exists, the lower-case name is returned, so the open failure message
  // names it.
  if (FileExists(stem + suffix))
    return stem + suffix;
  std::string upper = suffix;
  ToUpperCase(upper);
  return FileExists(stem + upper) ? stem + upper : stem + suffix;
}

template <class T>
int ReadAnalyzePair(const std::string& name, mevImageDataT<T>* image, bool readPixels)
{
  const std::string stem = RemoveFileExtension(name);
  const std::string headerName = PairFileName(stem, ".hdr");
  std::ifstream headerFile(headerName, std::ios::binary);
  if (!headerFile.is_open()) {
    std::fprintf(stderr, "error: couldn't open %s for read \n", headerName.c_str());
    return -1;
  }
  unsigned char header[kHeaderSize] = {};
  headerFile.read(reinterpret_cast<char*>(header), kHeaderSize);
  // Both byte orders are read only for the error message; the order used is chosen by the host,
  // not by which reading equals 348.
  const int asRead = ReadField<std::int32_t>(header, 0, false);
  const int swapped = ReadField<std::int32_t>(header, 0, true);
  // Analyze headers are big-endian here whatever the machine.
  const bool swap = !HostIsBigEndian();
  const int headerSize = swap ? swapped : asRead;
  if (headerFile.gcount() != kHeaderSize || headerSize != kHeaderSize) {
    std::fprintf(stderr, "error: magic number didn't match ANALYZE image (%d, %d)\n", asRead, swapped);
    return -1;
  }
  int size[4];
  float spacing[4];
  for (int i = 0; i < 4; ++i) {
    // Sizes below 1 become 1 so count and the loops stay positive; the test !(x > 0) also replaces
    // NaN spacing with 1.
    size[i] = ReadField<std::int16_t>(header, 42 + 2 * i, swap);
    if (size[i] < 1)
      size[i] = 1;
    spacing[i] = ReadField<float>(header, 80 + 4 * i, swap);
    if (!(spacing[i] > 0.0f))
      spacing[i] = 1.0f;
  }
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2] * size[3];
  // Example: 256 x 256 x 1 x 1 gives dimension 2, and 256 x 256 x 40 x 1 gives 3.
  const int dimension = size[3] >= 2 ? 4 : (size[2] >= 2 ? 3 : 2);
  const int code = CodeOfAnalyzeDatatype(ReadField<std::int16_t>(header, 70, swap));
  if (code < 0) {
    PrintError("unknown image type from Analyze header \n");
    return -1;
  }
  image->SetDataType(static_cast<short>(code));

  mevImageInfo info;
  info.m_strFileName = name;
  info.m_strImageFormat = "hdr";
  info.m_usDataType = static_cast<unsigned short>(code);
  info.m_iByteOfType = static_cast<int>(sizeof(T));
  const int axes = size[3] >= 2 ? 4 : (size[2] >= 2 ? 3 : 2);
  for (int i = 0; i < axes; ++i) {
    info.m_fSpacing[i] = spacing[i];
    info.m_iSize[i] = size[i];
  }
  info.UpdateOrientation(kOrientationFromSpacing);
  info.m_iDimension = size[3] >= 2 ? 4 : 3;
  image->AlignToReferenceGrid(&info, 0);
  if (!readPixels)
    return 1;

  // Checked only when pixels are wanted, so header-only reads succeed for code 1.
  if (code == 1) {
    std::fprintf(stderr, "error: open image:%s failed because un-recognized data type !\n", name.c_str());
    return -1;
  }
  const bool bytes = code == 7 || code == 8;
  // Short images take every integer and float type: values beyond the
  // short levels are kept through a stored map.
  const bool wide = code == 31 || code == 32 || code == 64;
  // A float container takes only its own codes; a short container also takes byte and wide codes.
  if (!ContainerTakes<T>(code) && !((bytes || wide) && std::is_same<T, short>::value)) {
    std::fprintf(stderr, "error: Open Image:%s failed because unmatched data type from image file and the template reader !\n",
                 name.c_str());
    return -1;
  }
  // Bytes per stored pixel: 1 for codes 7 and 8, 2 for 15 and 16, else 4.
  const int width = bytes ? 1 : (code == 15 || code == 16) ? 2 : 4;
  const std::string pixelName = PairFileName(stem, ".img");
  std::ifstream pixelFile(pixelName, std::ios::binary | std::ios::ate);
  if (!pixelFile.is_open()) {
    std::fprintf(stderr, "error: couldn't open %s for read \n", pixelName.c_str());
    return -1;
  }
  // The pixel file must hold what the header promises, checked before any
  // pixel memory is requested.
  if (count > INT_MAX || static_cast<long long>(pixelFile.tellg()) < count * width) {
    PrintError("Open Image:%s failed because %s is shorter than its header says\n", name.c_str(), pixelName.c_str());
    return -1;
  }
  // Returns to the start before the pixels are read.
  pixelFile.seekg(0);
  if (!image->NewImage(dimension, size, spacing, &info))
    return -1;
  image->SetDataType(static_cast<short>(code));
  image->m_ImageInfo.m_strFileName = name;
  image->m_ImageInfo.m_strImageFormat = "hdr";
  std::vector<unsigned char> raw(static_cast<size_t>(count * width));
  // A short read releases the new image so no half-filled image remains.
  if (!pixelFile.read(reinterpret_cast<char*>(raw.data()), static_cast<long>(raw.size()))) {
    PrintError("Open Image:%s failed because %s is shorter than its header says\n", name.c_str(), pixelName.c_str());
    image->ReleaseImage();
    return -1;
  }
  T* pixels = image->GetImageData();
  bool read = false;
  // Wide and code-16 values reach a short image through the stored level map, and read then skips
  // the plain loop below.
  if constexpr (std::is_same<T, short>::value) {
    if (wide || code == 16) {
      StoreWidePixelsAsShortLevels(raw.data(), count, width, code, swap, pixels, image->m_ImageInfo);
      read = true;
    }
  }
  for (long long i = 0; i < count && !read; ++i) {
    const unsigned char* at = raw.data() + i * width;
    if (code == 8)
      pixels[i] = static_cast<T>(at[0]);
    else if (code == 7)
      pixels[i] = static_cast<T>(static_cast<signed char>(at[0]));
    else if (code == 15)
      pixels[i] = static_cast<T>(ReadField<std::int16_t>(at, 0, swap));
    else if (code == 16)
      pixels[i] = static_cast<T>(ClampToShort(ReadField<std::uint16_t>(at, 0, swap)));
    else if (code == 31)
      pixels[i] = static_cast<T>(ReadField<std::uint32_t>(at, 0, swap));
    else if (code == 32)
      pixels[i] = static_cast<T>(ReadField<std::int32_t>(at, 0, swap));
    else
      pixels[i] = static_cast<T>(ReadField<float>(at, 0, swap));
  }
  // Rows are stored bottom-up: reverse y.
  for (int t = 0; t < size[3]; ++t)
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1] / 2; ++y)
        for (int x = 0; x < size[0]; ++x)
          std::swap(pixels[image->Offset(x, y, z, t)], pixels[image->Offset(x, size[1] - 1 - y, z, t)]);
  return 0;
}

}  // namespace

// Both overloads share ReadAnalyzePair, instantiated for the container's pixel type.
int ReadAnalyze(std::string name, mevImageDataT<short>* image, bool readPixels)
{
  return ReadAnalyzePair(name, image, readPixels);
}

int ReadAnalyze(std::string name, mevImageDataT<float>* image, bool readPixels)
{
  return ReadAnalyzePair(name, image, readPixels);
}
