/*
 * Holds a pixel buffer for short or float images together with its header (sizes, spacing,
 * orientation, grey centre and file header words), and the derived slice and volume sizes.
 * NewImage and SetImageData install a buffer and geometry, then recompute the derived sizes and
 * reset the header words; every reader and writer below depends on that having happened. Reads go
 * through Offset, with clamped, mirrored and nearest-voxel variants for indexes off the grid.
 * ExtendROI builds a resized copy and clones it back into the object. The free header functions
 * move an image in world space by changing only its image-to-world matrix.
 */
#include "image/mevImageDataT.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <unistd.h>

#include "base/console.h"
#include "image/mevMatrixArray.h"
#include "image/mevPixelConversion.h"

namespace {

template <class T>
struct PixelTraits;
// Only these two specialisations exist, so mevImageDataT compiles only for short and float.
template <>
struct PixelTraits<short>
{
  static constexpr unsigned short kTypeCode = 15;
  static constexpr int kBytes = 2;
};
template <>
struct PixelTraits<float>
{
  static constexpr unsigned short kTypeCode = 64;
  static constexpr int kBytes = 4;
};

// Reflection about the first and last voxel, repeated until inside.
int MirrorIndex(int i, int size)
{
  // Also stops the loop below from running forever. With size 1 and i = 3, the next two steps give
  // -3 and then 3 again.
  if (size <= 1)
    return 0;
  // Example with size 5 and i = 13: 13 becomes 10-13-2 = -5, then 5, then 10-5-2 = 3, which is
  // answered.
  for (;;) {
    if (i < 0)
      i = -i;
    if (i > size - 1)
      i = 2 * size - i - 2;
    if (i >= 0 && i <= size - 1)
      return i;
  }
}

int ClampIndex(int i, int size)
{
  // Clamps to the edge voxel. With size 5, -3 gives 0 and 9 gives 4.
  return i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
}

// Grey-centre products: integer for short pixels, single precision for float.
inline double WeightedIndex(short v, int index) { return static_cast<double>(static_cast<int>(v) * index); }
// The float product is rounded at single precision before widening, while the short product is
// exact in int.
inline double WeightedIndex(float v, int index) { return static_cast<double>(v * static_cast<float>(index)); }

// The smallest or largest of count > 0 values (pick(a, b) answers the one
// kept): integer pixels in eight running values, which the compiler keeps
// in registers; floating-point ones in order, so NaN is met as before.
template <class T, class Pick>
T Extreme(const T* data, int count, Pick pick)
{
  // The lane order changes which equal value wins, but that cannot matter for integers, so the
  // result matches a plain scan.
  if constexpr (std::is_integral<T>::value) {
    if (count >= 8) {
      T lane[8];
      std::copy(data, data + 8, lane);
      int i = 8;
      for (; i + 8 <= count; i += 8)
        for (int l = 0; l < 8; ++l)
          lane[l] = pick(lane[l], data[i + l]);
      // Leftovers fold into lane 0. With count 21, lanes start from 0..7, the block loop covers
      // 8..15 and stops at 16 because 24 > 21, and 16..20 go to lane 0.
      for (; i < count; ++i)
        lane[0] = pick(lane[0], data[i]);
      T best = lane[0];
      for (int l = 1; l < 8; ++l)
        best = pick(best, lane[l]);
      return best;
    }
  }
  // Requires count > 0, because data[0] is read without a check.
  T best = data[0];
  for (int i = 1; i < count; ++i)
    best = pick(best, data[i]);
  return best;
}

}  // namespace

template <class T>
mevImageDataT<T>::mevImageDataT()
{
  // A fresh image has dimension 1 and takes its type code and byte width from PixelTraits.
  m_ImageInfo.m_iDimension = 1;
  m_ImageInfo.m_usDataType = PixelTraits<T>::kTypeCode;
  m_ImageInfo.m_iByteOfType = PixelTraits<T>::kBytes;
}

template <class T>
mevImageDataT<T>::~mevImageDataT()
{
  // The object owns the buffer, including one handed over through SetImageData.
  delete[] m_pImageData;
}

template <class T>
void mevImageDataT<T>::ResetHeaderWords()
{
  // Marks the grey centre as not computed, so the next ComputeGreyCentre recomputes it even
  // without force.
  m_fGreyCentre[0] = kGreyCentreUnset;
  m_usGiplFlags = 0;
  m_iGiplUserValue = 815;
}

template <class T>
void mevImageDataT<T>::UpdateSliceAndVolumeSizes()
{
  // Must run after any change to m_iSize, since GetPixelMax and the extreme scans read
  // m_iVolumeSize. For 256x256x10 this gives 65536 and 655360.
  m_iSliceSize = m_ImageInfo.m_iSize[0] * m_ImageInfo.m_iSize[1];
  m_iVolumeSize = m_iSliceSize * m_ImageInfo.m_iSize[2];
}

template <class T>
bool mevImageDataT<T>::SetImageData(T* data, const mevImageInfo* info)
{
  // Takes ownership of data. Passing the current buffer keeps it rather than freeing it.
  if (data != m_pImageData)
    delete[] m_pImageData;
  m_pImageData = data;
  // Axes past the info's dimension, or all axes when info is null, become size 1 with spacing 1.
  for (int i = 0; i < 4; ++i) {
    m_ImageInfo.m_fSpacing[i] = 1.0f;
    m_ImageInfo.m_iSize[i] = 1;
  }
  if (info) {
    m_ImageInfo.m_iDimension = info->m_iDimension;
    for (int i = 0; i < info->m_iDimension && i < 4; ++i) {
      m_ImageInfo.m_fSpacing[i] = info->m_fSpacing[i];
      m_ImageInfo.m_iSize[i] = info->m_iSize[i];
    }
  }
  UpdateSliceAndVolumeSizes();
  ResetHeaderWords();
  m_ImageInfo.CopyOrientationFrom(info);
  m_ImageInfo.UpdateOrientation(kOrientationFromQuaternion);
  return true;
}

template <class T>
bool mevImageDataT<T>::NewImage(const mevImageInfo* info)
{
  if (!info)
    return false;
  return NewImage(info->m_iDimension, info->m_iSize, info->m_fSpacing, info);
}

template <class T>
bool mevImageDataT<T>::NewImage(int dimension, const int* size, const float* spacing, const mevImageInfo* orientation)
{
  // Checks after each multiply in long long, so a refused size is caught before any allocation.
  // 512x512x300 gives 78,643,200 pixels, and axes past dimension stay out of the count.
  long long count = 1;
  for (int i = 0; i < dimension && i < 4; ++i) {
    count *= size[i];
    if (size[i] < 1 || count > kMaxPixelCount) {
      PrintError("can not allocate an image of %d dimensions with size %d along axis %d\n", dimension, size[i], i);
      return false;
    }
  }
  // A buffer with the same pixel count is reused, so the memory check and allocation run only when
  // the count changes.
  if (!m_pImageData || GetNumberOfPixels() != count) {
    // Refuse what the machine cannot hold rather than let the system swap
    // or kill the process.
    const long long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    // Compares the bytes needed with physical memory; when sysconf fails, the check is skipped. A
    // float image of 10^9 pixels needs 4·10^9 bytes.
    if (pages > 0 && pageSize > 0 && count * static_cast<long long>(sizeof(T)) > pages * pageSize) {
      PrintError("an image of %lld pixels needs more memory than this machine has\n", count);
      // On refusal the old buffer is released as well and the sizes are zeroed, leaving an empty
      // image rather than a stale one.
      ReleaseImage();
      return false;
    }
    delete[] m_pImageData;
    // With nothrow, a failed allocation answers false instead of throwing.
    m_pImageData = new (std::nothrow) T[static_cast<size_t>(count)];
    if (!m_pImageData) {
      ReleaseImage();
      PrintError("out of memory for an image of %lld pixels\n", count);
      return false;
    }
  }
  for (int i = 0; i < 4; ++i) {
    m_ImageInfo.m_fSpacing[i] = 1.0f;
    m_ImageInfo.m_iSize[i] = 1;
  }
  ResetHeaderWords();
  m_ImageInfo.m_iDimension = dimension;
  for (int i = 0; i < dimension && i < 4; ++i) {
    m_ImageInfo.m_fSpacing[i] = spacing[i];
    m_ImageInfo.m_iSize[i] = size[i];
  }
  UpdateSliceAndVolumeSizes();
  // Zero fills every pixel, including a reused buffer that still holds old values.
  std::fill(m_pImageData, m_pImageData + count, T(0));
  m_ImageInfo.CopyOrientationFrom(orientation);
  m_ImageInfo.UpdateOrientation(kOrientationFromQuaternion);
  // A new image on a grid read from a NIfTI file (a volume of a series, a
  // copy on the target's grid) is written with that file's qform and sform
  // and their codes; the writer uses them only while the grid is the same.
  if (orientation && orientation != &m_ImageInfo)
    m_ImageInfo.m_NiftiForms = orientation->m_NiftiForms;
  return true;
}

template <class T>
mevImageDataT<T>* mevImageDataT<T>::CloneTo(mevImageDataT*& dst) const
{
  // A null dst gets a new object, which the caller then owns. Cloning onto itself changes nothing.
  if (!dst)
    dst = new mevImageDataT<T>;
  if (dst == this)
    return dst;
  if (m_pImageData) {
    const int count = GetNumberOfPixels();
    // Reuses dst's buffer when the pixel counts match; only the contents are copied.
    if (!dst->m_pImageData || dst->GetNumberOfPixels() != count) {
      delete[] dst->m_pImageData;
      dst->m_pImageData = new T[static_cast<size_t>(count)];
    }
    std::memcpy(dst->m_pImageData, m_pImageData, sizeof(T) * static_cast<size_t>(count));
  } else {
    // An empty source leaves dst empty too.
    delete[] dst->m_pImageData;
    dst->m_pImageData = nullptr;
  }
  mevImageInfo* info = &dst->m_ImageInfo;
  m_ImageInfo.CloneTo(info);
  // The derived sizes, grey centre and header words are copied along with the header, so no
  // recomputation is needed.
  dst->m_iSliceSize = m_iSliceSize;
  dst->m_iVolumeSize = m_iVolumeSize;
  std::memcpy(dst->m_fGreyCentre, m_fGreyCentre, sizeof(m_fGreyCentre));
  dst->m_usGiplFlags = m_usGiplFlags;
  dst->m_iGiplUserValue = m_iGiplUserValue;
  return dst;
}

template <class T>
bool mevImageDataT<T>::CloneFrom(const mevImageDataT* src)
{
  if (!src)
    return false;
  // CloneTo takes a pointer reference. Since this local is never null, no new object is allocated.
  mevImageDataT* self = this;
  src->CloneTo(self);
  return true;
}

template <class T>
bool mevImageDataT<T>::SetPixelByGreyscale(int x, int y, int z, int t, T value)
{
  // A missing buffer ends the process rather than answering false.
  if (!m_pImageData) {
    std::fputs("error: mevImageData does not have m_pImageData for SetPixelByGreyscale \n", stderr);
    std::exit(1);
  }
  // Offset does not check bounds here; callers must pass indexes inside the image.
  m_pImageData[Offset(x, y, z, t)] = value;
  return true;
}

template <class T>
T mevImageDataT<T>::GetPixelClamped(int x, int y, int z) const
{
  const int* s = m_ImageInfo.m_iSize;
  // The 3-D form reads time point 0.
  return m_pImageData[Offset(ClampIndex(x, s[0]), ClampIndex(y, s[1]), ClampIndex(z, s[2]), 0)];
}

template <class T>
T mevImageDataT<T>::GetPixelClamped(int x, int y, int z, int t) const
{
  const int* s = m_ImageInfo.m_iSize;
  return m_pImageData[Offset(ClampIndex(x, s[0]), ClampIndex(y, s[1]), ClampIndex(z, s[2]), ClampIndex(t, s[3]))];
}

template <class T>
T mevImageDataT<T>::GetPixelMirrored(int x, int y, int z, int t) const
{
  const int* s = m_ImageInfo.m_iSize;
  // Example with x = -2 and size 4: the read takes index 2, reflecting about voxel 0 without
  // repeating it.
  return m_pImageData[Offset(MirrorIndex(x, s[0]), MirrorIndex(y, s[1]), MirrorIndex(z, s[2]), MirrorIndex(t, s[3]))];
}

template <class T>
T mevImageDataT<T>::GetPixelByIndexArray(const int* index) const
{
  switch (m_ImageInfo.m_iDimension) {
    case 2:
      return GetPixelByGreyscale(index[0], index[1]);
    case 3:
      return GetPixelByGreyscale(index[0], index[1], index[2]);
    case 4:
      return GetPixelByGreyscale(index[0], index[1], index[2], index[3]);
    // Dimension 1 or above 4 prints an error and answers zero.
    default:
      std::fprintf(stderr, "dimension error:%d\n", m_ImageInfo.m_iDimension);
      return T(0);
  }
}

template <class T>
T mevImageDataT<T>::GetPixelNearest(float x, float y, float z, float t) const
{
  // Each coordinate is rounded with RoundHalfAway and then read without clamping, so points must
  // already be inside.
  return GetPixelByGreyscale(RoundHalfAway(x), RoundHalfAway(y), RoundHalfAway(z), RoundHalfAway(t));
}

template <class T>
T mevImageDataT<T>::GetPixelMax() const
{
  // Scans every time point (size[3] · volume). The image must not be empty, since Extreme reads
  // the first pixel.
  return Extreme(m_pImageData, m_ImageInfo.m_iSize[3] * m_iVolumeSize, [](T a, T b) { return a < b ? b : a; });
}

template <class T>
T mevImageDataT<T>::GetPixelMin() const
{
  return Extreme(m_pImageData, m_ImageInfo.m_iSize[3] * m_iVolumeSize, [](T a, T b) { return b < a ? b : a; });
}

template <class T>
void mevImageDataT<T>::GetImageSize(int& x, int& y, int& z, int& t) const
{
  x = m_ImageInfo.m_iSize[0];
  y = m_ImageInfo.m_iSize[1];
  z = m_ImageInfo.m_iSize[2];
  t = m_ImageInfo.m_iSize[3];
}

template <class T>
void mevImageDataT<T>::GetImageSpacing(float& x, float& y, float& z, float& t) const
{
  x = m_ImageInfo.m_fSpacing[0];
  y = m_ImageInfo.m_fSpacing[1];
  z = m_ImageInfo.m_fSpacing[2];
  t = m_ImageInfo.m_fSpacing[3];
}

template <class T>
void mevImageDataT<T>::ReleaseImage()
{
  delete[] m_pImageData;
  m_pImageData = nullptr;
  // Sizes become zero, not one, so the integer InsideImage rejects every index of a released
  // image.
  for (int& size : m_ImageInfo.m_iSize)
    size = 0;
  m_iSliceSize = m_iVolumeSize = 0;
}

template <class T>
void mevImageDataT<T>::ImageToWorld(float& x, float& y, float& z, float& t) const
{
  float p[4] = {x, y, z, t};
  m_ImageInfo.ImageToWorld(p);
  x = p[0], y = p[1], z = p[2], t = p[3];
}

template <class T>
void mevImageDataT<T>::WorldToImage(float& x, float& y, float& z, float& t) const
{
  float p[4] = {x, y, z, t};
  m_ImageInfo.WorldToImage(p);
  x = p[0], y = p[1], z = p[2], t = p[3];
}

template <class T>
bool mevImageDataT<T>::InsideImage(const float* grid) const
{
  // Only the first dimension axes are tested, with inclusive continuous bounds. With size 10, 9.0
  // is inside and 9.01 is outside.
  for (int i = 0; i < m_ImageInfo.m_iDimension && i < 4; ++i)
    if (grid[i] < 0.0f || grid[i] > m_ImageInfo.m_iSize[i] - 1)
      return false;
  return true;
}

template <class T>
bool mevImageDataT<T>::InsideImage(int x, int y, int z, int t) const
{
  const int* s = m_ImageInfo.m_iSize;
  // Unlike the grid form, this checks all four axes and also requires a buffer.
  return m_pImageData && x >= 0 && x < s[0] && y >= 0 && y < s[1] && z >= 0 && z < s[2] && t >= 0 && t < s[3];
}

template <class T>
bool mevImageDataT<T>::InsideImage(float x, float y, float z, float t) const
{
  const int* s = m_ImageInfo.m_iSize;
  return m_pImageData && x >= 0.0f && x <= s[0] - 1 && y >= 0.0f && y <= s[1] - 1 && z >= 0.0f && z <= s[2] - 1
      && t >= 0.0f && t <= s[3] - 1;
}

template <class T>
bool mevImageDataT<T>::InsideImageTolerant(float x, float y, float z, float t) const
{
  const float g[4] = {x, y, z, t};
  return IsInsideTolerant(g);
}

template <class T>
void mevImageDataT<T>::ClampToImage(float& x, float& y, float& z, float& t) const
{
  float* v[4] = {&x, &y, &z, &t};
  for (int i = 0; i < 4; ++i) {
    const float high = static_cast<float>(m_ImageInfo.m_iSize[i] - 1);
    *v[i] = *v[i] < 0.0f ? 0.0f : (*v[i] > high ? high : *v[i]);
  }
}

template <class T>
bool mevImageDataT<T>::InsideImageWorld(const float* world) const
{
  // The world point is copied before conversion, so the caller's array is left unchanged.
  float p[4] = {world[0], world[1], world[2], world[3]};
  m_ImageInfo.WorldToImage(p);
  return InsideImage(static_cast<const float*>(p));
}

template <class T>
bool mevImageDataT<T>::InsideImageWorld(float x, float y, float z, float t) const
{
  const float p[4] = {x, y, z, t};
  return InsideImageWorld(p);
}

template <class T>
bool mevImageDataT<T>::ComputeGreyCentre(bool force)
{
  // Answers false only when a cached centre is kept; any computation answers true.
  if (m_fGreyCentre[0] != kGreyCentreUnset && !force)
    return false;
  const int dimension = std::min(m_ImageInfo.m_iDimension, 4);
  const int* s = m_ImageInfo.m_iSize;
  double sum = 0.0;
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  // This is the intensity-weighted mean index per axis. In 1-D, value 1 at x = 0 and 3 at x = 2
  // give sum 4, acc 6 and centre 1.5.
  for (int t = 0; t < s[3]; ++t)
    for (int z = 0; z < s[2]; ++z)
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x) {
          const T v = m_pImageData[Offset(x, y, z, t)];
          const int index[4] = {x, y, z, t};
          sum += static_cast<double>(v);
          for (int m = 0; m < dimension; ++m)
            acc[m] += WeightedIndex(v, index[m]);
        }
  // A zero sum (all zero, or positive and negative values cancelling) puts the centre at the
  // origin and still answers true.
  if (sum != 0.0) {
    for (int m = 0; m < dimension; ++m)
      m_fGreyCentre[m] = static_cast<float>(acc[m] / sum);
    return true;
  }
  if (g_iVerbose > 0)
    std::fprintf(stderr, "warning: sum of image %sgrey level is zero\n", m_ImageInfo.m_strFileName.c_str());
  // Axes past the dimension keep their previous values.
  for (int m = 0; m < dimension; ++m)
    m_fGreyCentre[m] = 0.0f;
  return true;
}

template <class T>
void mevImageDataT<T>::GetGreyCentre(float& x, float& y, float& z, float& t) const
{
  x = m_fGreyCentre[0];
  y = m_fGreyCentre[1];
  z = m_fGreyCentre[2];
  t = m_fGreyCentre[3];
}

template <class T>
void mevImageDataT<T>::AlignToReferenceGrid(const mevImageInfo* ref, int mode)
{
  if (!ref)
    return;
  // After copying ref's orientation, the translation is shifted so that chosen voxels coincide:
  // centres in mode 1, last voxels in mode 2, first voxels otherwise. In mode 1, own size 11 and
  // ref size 21 put own voxel 5 at the world position of ref voxel 10.
  m_ImageInfo.SetOrientationFrom(ref);
  float a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  for (int i = 0; i < ref->m_iDimension && i < 4; ++i) {
    if (mode == 1) {
      a[i] = (m_ImageInfo.m_iSize[i] - 1) * 0.5f;
      b[i] = (ref->m_iSize[i] - 1) * 0.5f;
    } else if (mode == 2) {
      a[i] = static_cast<float>(m_ImageInfo.m_iSize[i] - 1);
      b[i] = static_cast<float>(ref->m_iSize[i] - 1);
    }
  }
  m_ImageInfo.ImageToWorld(a);
  ref->ImageToWorld(b);
  // Only the first three rows hold a translation.
  for (int i = 0; i < ref->m_iDimension && i < 3; ++i)
    m_ImageInfo.m_fImageToWorldMatrix[i][3] += b[i] - a[i];
  m_ImageInfo.UpdateOrientation(kOrientationFromMatrix);
}

template <class T>
void mevImageDataT<T>::GetImageInfo(mevImageInfo* out) const
{
  if (!out) {
    PrintError("get image info\n");
    return;
  }
  m_ImageInfo.CloneTo(out);
}

template <class T>
void mevImageDataT<T>::SetImageInfo(const mevImageInfo* info)
{
  if (!info)
    return;
  mevImageInfo* own = &m_ImageInfo;
  info->CloneTo(own);
}

template <class T>
bool mevImageDataT<T>::SetImageSpacing(const float* spacing)
{
  if (!spacing)
    return false;
  // Entries within 1e-20 of zero are skipped, so passing 0 for an axis keeps that axis's current
  // spacing.
  for (int i = 0; i < 4; ++i)
    if (spacing[i] > 1e-20f || spacing[i] < -1e-20f)
      m_ImageInfo.m_fSpacing[i] = spacing[i];
  return true;
}

template <class T>
bool mevImageDataT<T>::ExtendROI(const int* lower, const int* upper, bool useFill, T fill)
{
  // lower and upper may be negative to crop. Size 10 with lower 2 and upper -3 gives 9. old stays
  // valid until the final CloneTo.
  const int* old = m_ImageInfo.m_iSize;
  int size[4];
  for (int i = 0; i < 4; ++i) {
    size[i] = old[i] + lower[i] + upper[i];
    if (size[i] < 1) {
      std::fprintf(stderr, "warning: size of dimension %d will be less than 1 if ExtendROI, hence not action be applied\n", i);
      return false;
    }
  }
  mevImageInfo info;
  GetImageInfo(&info);
  // The new origin is the world position of old index -lower, so every kept voxel keeps its world
  // position.
  float corner[4] = {-static_cast<float>(lower[0]), -static_cast<float>(lower[1]), -static_cast<float>(lower[2]),
                     -static_cast<float>(lower[3])};
  info.ImageToWorld(corner);
  for (int i = 0; i < 3; ++i)
    info.m_fImageToWorldMatrix[i][3] = corner[i];
  // The dimension comes from the new sizes: 64x64x1x1 gives 2, and a time size other than 1 gives
  // 4.
  info.m_iDimension = (size[3] != 1) ? 4 : (size[2] != 1 ? 3 : 2);
  for (int i = 0; i < 4; ++i)
    info.m_iSize[i] = size[i];
  info.UpdateOrientation(kOrientationFromMatrix);
  PrintDebug("\t resize %dx%dx%dx%d\n", size[0], size[1], size[2], size[3]);

  mevImageDataT<T> extended;
  if (!extended.NewImage(info.m_iDimension, size, info.m_fSpacing, &info))
    return false;
  // Copies the whole prepared header over the one NewImage set, so every other header field comes
  // from this image.
  extended.SetImageInfo(&info);
  T* out = extended.GetImageData();
  // Fills the output in x-fastest order, one linear index per voxel.
  long long index = 0;
  for (int t = 0; t < size[3]; ++t)
    for (int z = 0; z < size[2]; ++z)
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          const int ox = x - lower[0], oy = y - lower[1], oz = z - lower[2], ot = t - lower[3];
          const bool inside = ox >= 0 && ox < old[0] && oy >= 0 && oy < old[1] && oz >= 0 && oz < old[2] && ot >= 0
                           && ot < old[3];
          // New border voxels get the fill value or, without it, the nearest edge voxel through
          // the clamped read.
          out[index++] = inside ? m_pImageData[Offset(ox, oy, oz, ot)]
                                : (useFill ? fill : GetPixelClamped(ox, oy, oz, ot));
        }
  // The header words of the file stay with the image.
  extended.m_usGiplFlags = m_usGiplFlags;
  extended.m_iGiplUserValue = m_iGiplUserValue;
  // Copies the result into this object; extended frees its own buffer when it goes out of scope.
  mevImageDataT<T>* self = this;
  extended.CloneTo(self);
  return true;
}

template <class T>
bool TransformImageHeader(mevImageDataT<T>* image, const float m[16])
{
  if (!image || image->IsEmpty())
    return false;
  mevImageInfo info;
  image->GetImageInfo(&info);
  float moved[16];
  // New image-to-world = m · old, so the image moves in world space by m while its pixels stay as
  // they are.
  MultiplyMatrix(moved, m, &image->m_ImageInfo.m_fImageToWorldMatrix[0][0], 4);
  std::memcpy(info.m_fImageToWorldMatrix, moved, sizeof(moved));
  info.UpdateOrientation(kOrientationFromMatrix);
  image->SetImageInfo(&info);
  return true;
}

template <class T>
bool InverseTransformImageHeader(mevImageDataT<T>* image, const float m[16])
{
  if (!image || image->IsEmpty())
    return false;
  mevImageInfo info;
  image->GetImageInfo(&info);
  float product[16], inverse[16];
  // Inverting worldToImage · m gives m⁻¹ · imageToWorld, so the header moves by the inverse of m.
  MultiplyMatrix(product, &image->m_ImageInfo.m_fWorldToImageMatrix[0][0], m, 4);
  SetIdentityMatrix(inverse, 4);
  InvertAffineMatrix(inverse, product, 4);
  std::memcpy(info.m_fImageToWorldMatrix, inverse, sizeof(inverse));
  info.UpdateOrientation(kOrientationFromMatrix);
  image->SetImageInfo(&info);
  return true;
}

// Explicit instantiation; other files can use only these short and float versions.
template class mevImageDataT<short>;
template class mevImageDataT<float>;
template bool TransformImageHeader(mevImageDataT<short>*, const float*);
template bool TransformImageHeader(mevImageDataT<float>*, const float*);
template bool InverseTransformImageHeader(mevImageDataT<short>*, const float*);
template bool InverseTransformImageHeader(mevImageDataT<float>*, const float*);
