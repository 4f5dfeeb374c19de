#ifndef RAZOZO_IMAGE_MEVIMAGEDATAT_H
#define RAZOZO_IMAGE_MEVIMAGEDATAT_H

// One scalar image of up to four dimensions: an owned pixel buffer (x fastest,
// then y, z, t) plus its embedded geometry record. Instantiated for short
// (every image the registration reads) and float (smoothed and feature
// images). Unchecked reads do not test bounds; the caller guarantees them.
// File input and output are defined by the imageio library.

#include <string>

#include "image/mevImageInfo.h"

template <class T>
class mevImageDataT
{
public:
  T* m_pImageData = nullptr;  // owned, array new; null when empty
  int m_iSliceSize = 1;
  int m_iVolumeSize = 1;
  float m_fGreyCentre[4] = {kGreyCentreUnset, 0.0f, 0.0f, 0.0f};
  mevImageInfo m_ImageInfo;
  short m_usGiplFlags = 0;
  int m_iGiplUserValue = 815;

  // m_fGreyCentre[0] holds this value until the centre is computed.
  static constexpr float kGreyCentreUnset = 1e20f;
  // Largest pixel count an image may hold: pixel indices are int throughout.
  static constexpr long long kMaxPixelCount = 2147483647LL;

  mevImageDataT();
  mevImageDataT(const mevImageDataT&) = delete;
  mevImageDataT& operator=(const mevImageDataT&) = delete;

  virtual bool SetImageData(T* data, const mevImageInfo* info);
  virtual bool NewImage(const mevImageInfo* info);
  virtual bool NewImage(int dimension, const int* size, const float* spacing, const mevImageInfo* orientation);
  virtual void SetDataType(short code) { m_ImageInfo.m_usDataType = static_cast<unsigned short>(code); }
  virtual short GetDataType() const { return static_cast<short>(m_ImageInfo.m_usDataType); }
  virtual ~mevImageDataT();
  virtual mevImageDataT* CloneTo(mevImageDataT*& dst) const;
  virtual bool CloneFrom(const mevImageDataT* src);
  virtual bool SetPixelByGreyscale(int x, int y, int z, int t, T value);
  virtual T GetPixelClamped(int x, int y) const { return GetPixelClamped(x, y, 0); }
  virtual T GetPixelClamped(int x, int y, int z) const;
  virtual T GetPixelClamped(int x, int y, int z, int t) const;
  virtual T GetPixelMirrored(int x, int y, int z, int t) const;
  virtual T GetPixelByIndexArray(const int* index) const;
  virtual T GetPixelNearest(float x, float y, float z, float t) const;
  virtual T GetPixelByGreyscale(int x, int y, int z, int t) const { return m_pImageData[Offset(x, y, z, t)]; }
  virtual T GetPixelByGreyscale(int x, int y, int z) const { return m_pImageData[x + y * m_ImageInfo.m_iSize[0] + z * m_iSliceSize]; }
  virtual T GetPixelByGreyscale(int x, int y) const { return m_pImageData[x + y * m_ImageInfo.m_iSize[0]]; }
  virtual T* GetImageData() const { return m_pImageData; }
  virtual T GetPixelByIndex(int i) const { return m_pImageData[i]; }
  virtual void SetPixelByIndex(int i, T value) { m_pImageData[i] = value; }
  virtual T GetPixelMax() const;
  virtual T GetPixelMin() const;
  virtual int GetDimension() const { return m_ImageInfo.m_iDimension; }
  virtual void SetDimension(int dimension) { m_ImageInfo.m_iDimension = dimension; }
  virtual void GetImageSize(int& x, int& y, int& z, int& t) const;
  virtual int GetNumberOfPixels() const { return m_pImageData ? m_ImageInfo.m_iSize[3] * m_iVolumeSize : 0; }
  virtual void GetImageSpacing(float& x, float& y, float& z, float& t) const;
  virtual void GetWorldBoundingBox(float* minWorld, float* maxWorld) const { m_ImageInfo.GetWorldBoundingBox(minWorld, maxWorld); }
  virtual void GetPhysicalExtent(float* extent) const { m_ImageInfo.GetPhysicalExtent(extent); }
  virtual void ReleaseImage();
  virtual bool IsEmpty() const { return m_pImageData == nullptr; }
  virtual void ImageToWorld(float& x, float& y, float& z, float& t) const;
  virtual void ImageToWorld(float p[4]) const { m_ImageInfo.ImageToWorld(p); }
  virtual void WorldToImage(float& x, float& y, float& z, float& t) const;
  virtual void WorldToImage(float p[4]) const { m_ImageInfo.WorldToImage(p); }
  virtual void ExtentToSize(const float* extent, int* size) const { m_ImageInfo.ExtentToSize(extent, size); }
  virtual void SizeForSpacing(const float* spacing, int* size) const { m_ImageInfo.SizeForSpacing(spacing, size); }
  virtual bool InsideImage(const float* grid) const;
  virtual bool InsideImage(int x, int y, int z, int t) const;
  virtual bool InsideImage(float x, float y, float z, float t) const;
  virtual bool InsideImageTolerant(float x, float y, float z, float t) const;
  virtual void ClampToImage(float& x, float& y, float& z, float& t) const;
  virtual bool InsideImageWorld(const float* world) const;
  virtual bool InsideImageWorld(float x, float y, float z, float t) const;
  virtual bool ComputeGreyCentre(bool force);
  virtual void GetGreyCentre(float& x, float& y, float& z, float& t) const;
  virtual void AlignToReferenceGrid(const mevImageInfo* ref, int mode);
  virtual bool CopySlopeInterceptFrom(const mevImageInfo* src) { return m_ImageInfo.CopySlopeInterceptFrom(src); }
  virtual bool GetOrientationInfo(mevImageInfo* out) const { return out && out->CopyOrientationFrom(&m_ImageInfo); }
  virtual bool SameDimSizeSpacing(const mevImageDataT* other) const { return other && m_ImageInfo.SameDimSizeSpacing(&other->m_ImageInfo); }
  virtual void SetGiplUserValue(int value) { m_iGiplUserValue = value; }
  virtual int GetGiplUserValue() const { return m_iGiplUserValue; }
  virtual short GetGiplFlags() const { return m_usGiplFlags; }
  virtual void SetGiplFlags(short flags) { m_usGiplFlags = flags; }
  virtual void SetFileName(std::string name) { m_ImageInfo.m_strFileName = name; }
  virtual std::string GetFileName() const { return m_ImageInfo.m_strFileName; }
  virtual void GetImageInfo(mevImageInfo* out) const;
  virtual void SetImageInfo(const mevImageInfo* info);
  virtual void SetTimeSpacing(float spacing) { m_ImageInfo.m_fSpacing[3] = spacing; }
  virtual bool SetImageSpacing(const float* spacing);

  // Grows (positive) or crops (negative) the image with its pixels by
  // lower[i] voxels before and upper[i] after the data on each axis; new
  // voxel 0 lies at old grid position -lower. New voxels outside the old
  // data get `fill` when useFill, else the nearest old voxel.
  bool ExtendROI(const int* lower, const int* upper, bool useFill, T fill);

  // Loads the image from a file, choosing the format by the file name, and
  // from a GIPL file (or an Analyze pair); defined in the imageio library.
  bool OpenImage(std::string name);
  bool OpenGipl(std::string name);

  // The tolerant inside test on a grid point (x, y, z, t): each coordinate of
  // the image's dimension within 0.001 * spacing of the grid; inline for
  // per-voxel loops.
  bool IsInsideTolerant(const float g[4]) const
  {
    if (!m_pImageData)
      return false;
    const int dimension = m_ImageInfo.m_iDimension;
    const int axes = dimension <= 1 ? 0 : (dimension > 4 ? 4 : dimension);
    for (int i = 0; i < axes; ++i) {
      const float e = 0.001f * m_ImageInfo.m_fSpacing[i];
      if (!(-e <= g[i] && g[i] - e <= m_ImageInfo.m_iSize[i] - 1))
        return false;
    }
    return true;
  }

  // A point that passed the tolerant test can lie up to 0.001 * spacing
  // beyond the last voxel: a voxel or more at a spacing of a metre or more
  // (or a broken header). Such a coordinate is brought back to the last
  // voxel, so that an unchecked read stays inside the pixels; below the
  // size nothing changes.
  void KeepOnGrid(float g[4]) const
  {
    for (int i = 0; i < 4; ++i)
      if (!(g[i] < static_cast<float>(m_ImageInfo.m_iSize[i])))
        g[i] = static_cast<float>(m_ImageInfo.m_iSize[i] - 1);
  }

  // Linear index of (x, y, z, t), for loops that read the buffer directly.
  int Offset(int x, int y, int z, int t) const
  {
    return x + y * m_ImageInfo.m_iSize[0] + z * m_iSliceSize + t * m_iVolumeSize;
  }

private:
  void ResetHeaderWords();
  void UpdateSliceAndVolumeSizes();
};

// Move an image in world space by the world-to-world map m (pixels untouched):
// the new grid-to-world matrix is m times the old one, or the inverse of
// (old world-to-grid times m). Both answer false for a null or empty image.
template <class T>
bool TransformImageHeader(mevImageDataT<T>* image, const float m[16]);
template <class T>
bool InverseTransformImageHeader(mevImageDataT<T>* image, const float m[16]);

template <> bool mevImageDataT<short>::OpenImage(std::string name);
template <> bool mevImageDataT<float>::OpenImage(std::string name);
template <> bool mevImageDataT<short>::OpenGipl(std::string name);
template <> bool mevImageDataT<float>::OpenGipl(std::string name);

extern template class mevImageDataT<short>;
extern template class mevImageDataT<float>;

#endif
