/*
 * Writes a short or float image as one NIfTI-1 file built whole in memory: a 352-byte header, then
 * the stored values. The stored values are turned back from the image's slope and intercept into
 * stored values, and short ones are narrowed to bytes when type 8 is asked for and every value
 * fits. The header comes from WriteNiftiHeader and is passed through the NIfTI library's
 * conversions so that it takes the library's own layout. The bytes go to a temporary name,
 * deflated in gzip members for a .gz name, and are then committed under the real name; each
 * failure removes the temporary file and prints an error.
 */
#include "imageio/mevNiftiIO.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/console.h"
#include "base/mevFileName.h"
#include "image/mevPixelConversion.h"
#include "imageio/mevFileBytes.h"
#include "imageio/mevNiftiLibrary.h"

namespace {

bool EndsWithGz(const std::string& name)
{
  // The test ignores case, because | 0x20 lowers an ASCII capital, so "a.GZ" counts as well as
  // "a.gz"; the dot must come right before.
  return name.size() >= 3 && name[name.size() - 3] == '.' && (name[name.size() - 2] | 0x20) == 'g'
         && (name[name.size() - 1] | 0x20) == 'z';
}

// Writes a whole file image, deflated in gzip members on `threads` threads
// when the name ends in .gz (level 0: zlib's default, 6).
bool WriteNiftiBytes(const std::string& path, const mevBytes& file, int gzipLevel, int threads, std::string& reason)
{
  if (!EndsWithGz(path))
    return WriteWholeFile(path, {{file.data(), file.size()}}, reason);
  mevBytes compressed;
  // A level outside 1 to 9, 0 included, becomes 6. Any false return from the deflater is reported
  // as lack of memory.
  if (!DeflateGzipMembers(file.data(), file.size(), gzipLevel >= 1 && gzipLevel <= 9 ? gzipLevel : 6, threads,
                          compressed)) {
    reason = "there is no memory to compress it";
    return false;
  }
  return WriteWholeFile(path, {{compressed.data(), compressed.size()}}, reason);
}

// Narrows 16-bit stored values to unsigned bytes in place (the bytes take
// the front of the same buffer); false, touching nothing, when a value
// does not fit.
bool NarrowToBytes(short* values, size_t count)
{
  // Every value is checked before any is changed, so a failure leaves the 16-bit values whole for
  // writing as type 15.
  for (size_t i = 0; i < count; ++i)
    if (values[i] < 0 || values[i] > 255)
      return false;
  auto* bytes = reinterpret_cast<unsigned char*>(values);
  // Narrowing front to back in place works because byte i lands at offset i, at or before the
  // start of short i at offset 2i, so no value still to be read is overwritten.
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<unsigned char>(values[i]);
  return true;
}

template <class T>
bool WriteNifti(const mevImageDataT<T>* image, short type, const std::string& name, int gzipLevel, int threads)
{
  QuietNiftiLibrary();
  mevImageInfo info;
  image->GetImageInfo(&info);
  info.m_strFileName = name;

  // The stored values first: whether 8-bit storage was asked for and every
  // value fits decides the header.
  const int count = image->GetNumberOfPixels();
  // The header takes 348 bytes and is followed by four extension bytes, which stay zero from
  // assign.
  constexpr size_t kDataOffset = 352;
  mevBytes file;
  try {
    // The buffer is zero-filled and sized for the header plus every value. For example, 1,000,000
    // shorts take 2,000,352 bytes; an allocation failure is caught and reported.
    file.assign(kDataOffset + sizeof(T) * static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    PrintError("Save image %s failed: out of memory\n", name.c_str());
    return false;
  }
  T* data = reinterpret_cast<T*>(file.data() + kDataOffset);
  const T* pixels = image->GetImageData();
  const float slope = info.m_fSlope, intercept = info.m_fIntercept;
  // Type 8 is tested as 15 because the values are still 16-bit at this point; the type decides
  // between rounding and truncation.
  const bool integerType = IsIntegerTypeCode(type == 8 ? 15 : type);
  // Unscaling happens only when the scaling is not the identity, the slope is not 0, and the
  // pixels are not marked unscaled. The stored value is (value − intercept) / slope, so slope 2,
  // intercept 10 and pixel 16 give 3.
  if ((slope != 1.0f || intercept != 0.0f) && slope != 0.0f && !info.m_bPixelsUnscaled) {
    for (int i = 0; i < count; ++i) {
      const double unscaled = (pixels[i] - intercept) / slope;
      if constexpr (std::is_same<T, short>::value)
        data[i] = integerType ? RoundToShort(unscaled) : TruncateToShort(unscaled);
      else
        data[i] = static_cast<float>(integerType ? RoundHalfAwayFromZero(unscaled) : unscaled);
    }
  } else {
    std::memcpy(data, pixels, sizeof(T) * static_cast<size_t>(count));
  }
  int bytesPerPixel = static_cast<int>(sizeof(T));
  if constexpr (std::is_same<T, short>::value) {
    // When narrowing fails, the type falls back to 15 so that the header agrees with the 16-bit
    // data left in place.
    if (type == 8 && NarrowToBytes(data, static_cast<size_t>(count))) {
      bytesPerPixel = 1;
      file.resize(kDataOffset + static_cast<size_t>(count));
    } else if (type == 8) {
      type = 15;
    }
  }
  info.m_usDataType = static_cast<unsigned short>(type);
  info.m_iByteOfType = bytesPerPixel;

  nifti_image header;
  std::memset(&header, 0, sizeof(header));
  WriteNiftiHeader(&header, &info);
  // Converting to the raw header and back gives a library image named for the temporary file, with
  // the machine's byte order set by nifti_set_filenames.
  nifti_1_header raw = nifti_convert_nim2nhdr(&header);
  const std::string temporary = TemporaryNameFor(name);
  NiftiImagePtr nim(nifti_convert_nhdr2nim(raw, temporary.c_str()), nifti_image_free);
  if (!nim || nifti_set_filenames(nim.get(), temporary.c_str(), 0, 1) != 0) {
    PrintError("Save image %s failed\n", name.c_str());
    return false;
  }
  // This makes the converted header's vox_offset 352, matching kDataOffset, where the values were
  // already placed.
  nim->iname_offset = 352;
  // The header as nifti_image_write lays it out (vox_offset 352, four zero
  // bytes of extension flags), then the pixels in this machine's order.
  const nifti_1_header fileHeader = nifti_convert_nim2nhdr(nim.get());
  nim.reset();
  std::memcpy(file.data(), &fileHeader, sizeof(fileHeader));

  std::string reason;
  if (!WriteNiftiBytes(temporary, file, gzipLevel, threads, reason)) {
    // The temporary name is removed whether or not anything reached it, so the real name is
    // touched only by a complete file.
    std::remove(temporary.c_str());
    PrintError("writing %s failed: %s\n", name.c_str(), reason.c_str());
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

bool WriteNiftiImage(const mevImageDataT<short>* image, short type, const std::string& name, int gzipLevel,
                     int threads)
{
  if (type != 15 && type != 16 && type != 8) {
    PrintWarning("short images are saved as 16-bit pixels, type %d written as 15\n", type);
    type = 15;
  }
  return WriteNifti(image, type, name, gzipLevel, threads);
}

bool WriteNiftiImage(const mevImageDataT<float>* image, short type, const std::string& name, int gzipLevel,
                     int threads)
{
  if (type != 64) {
    PrintWarning("float images are saved as 32-bit float pixels, type %d written as 64\n", type);
    type = 64;
  }
  return WriteNifti(image, type, name, gzipLevel, threads);
}
