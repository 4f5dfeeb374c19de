#ifndef RAZOZO_IMAGE_MEVIMAGEINFO_H
#define RAZOZO_IMAGE_MEVIMAGEINFO_H

// Geometry and header of an image: grid size, spacing, pixel type and four
// redundant descriptions of the grid-to-world mapping (rotation + origin,
// NIfTI quaternion, grid-to-world matrix, world-to-grid matrix).
// UpdateOrientation(method) rebuilds all of them from the one the caller set
// last. Matrices are row-major 4x4 on column vectors (x, y, z, 1) and cover
// x, y, z; time is mapped by m_fSpacing[3] and m_fOrigin[3]. "Origin" is the
// world position of the grid centre, not of voxel 0 (that is the quaternion
// offset). Members are public: readers and containers fill them directly.

#include <istream>
#include <string>

// Orientation methods: which description the matrices were built from.
enum : int
{
  kOrientationDefault = 0,
  kOrientationFromSpacing = 1,
  kOrientationFromRotationOrigin = 2,
  kOrientationFromMatrix = 3,
  kOrientationFromQuaternion = -2
};

class mevImageInfo
{
public:
  std::string m_strFileName;
  int m_iDimension = 0;
  std::string m_strImageFormat;
  unsigned short m_usDataType = 0;
  int m_iByteOfType = 0;
  int m_iOrientationMethod = 0;
  float m_fSpacing[4] = {1.0f, 1.0f, 1.0f, 0.016666668f};
  int m_iSize[4] = {1, 1, 1, 1};
  float m_fOrigin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_fOrientationRotationMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float m_fQuaternFac = 1.0f;
  float m_fQuaternB = 0.0f;
  float m_fQuaternC = 0.0f;
  float m_fQuaternD = 0.0f;
  float m_fQuaternOffset[3] = {0.0f, 0.0f, 0.0f};
  float m_fImageToWorldMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float m_fWorldToImageMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float m_fSlope = 1.0f;
  float m_fIntercept = 0.0f;
  // True when the pixels hold the file's stored values and slope/intercept
  // still apply to them (integer files whose scaling would lose levels, for
  // example 8-bit files with slope 1/255); writers then store them as they
  // are, with the same slope and intercept in the header.
  bool m_bPixelsUnscaled = false;
  // The GIPL type code of the pixels as the file stored them (8 for an
  // 8-bit file read into shorts), 0 when unknown; a writer may store an
  // image derived from it in that type again.
  unsigned short m_usFileDataType = 0;
  // The NIfTI forms the file was read with, so that an image written on the
  // same grid (the resampled source on the target's grid) keeps both forms
  // and their codes: `grid` is the voxel-to-world matrix they were read as;
  // a writer uses them only while the image keeps that matrix and size.
  struct NiftiForms
  {
    bool read = false;
    int qformCode = 0;
    int sformCode = 0;
    int size[3] = {0, 0, 0};
    float sform[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float grid[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  } m_NiftiForms;

  virtual ~mevImageInfo() = default;
  virtual mevImageInfo* CloneTo(mevImageInfo*& dst) const;
  virtual void ResetOrientation();
  virtual bool CopyOrientationFrom(const mevImageInfo* src);
  virtual bool CopySlopeInterceptFrom(const mevImageInfo* src);
  virtual bool SetOrientationFrom(const mevImageInfo* src);
  virtual void UpdateOrientation(int method);
  virtual bool ChangeSpacing(const float* newSpacing);
  virtual bool ExtendROI(const int* lower, const int* upper);
  virtual bool SameDimSizeSpacing(const mevImageInfo* other) const;
  virtual bool SameOrientation(const mevImageInfo* other) const;
  virtual void GetWorldBoundingBox(float* minWorld, float* maxWorld) const;
  virtual void GetPhysicalExtent(float* extent) const;
  virtual float GetPixelVolume() const;
  virtual int GetNumberOfPixels() const;
  // The product of the four sizes, without overflow: saturates at
  // kTooManyPixels, which no container can hold.
  long long GetNumberOfPixelsChecked() const;
  static constexpr long long kTooManyPixels = 1LL << 40;
  virtual void ExtentToSize(const float* extent, int* size) const;
  virtual void SizeForSpacing(const float* spacing, int* size) const;
  // The same grid (origin, directions) with other sizes and spacings: the
  // geometry of a resampling to a coarser or finer grid.
  void SetSizeAndSpacing(const int size[4], const float spacing[4]);
  virtual std::string GetInfoString() const;
  virtual std::string GetQuaternionString() const;
  virtual bool ReadQuaternion(std::istream& in);
  virtual void GetSpacingMatrix(float m[16]) const;
  virtual void GetGridToWorldNoSpacing(float m[16]) const;

  // In-place point mappings on (x, y, z, t); inline because they sit on the
  // per-voxel paths of resampling and metrics.
  void ImageToWorld(float p[4]) const
  {
    const float x = p[0], y = p[1], z = p[2];
    p[0] = m_fImageToWorldMatrix[0][0] * x + m_fImageToWorldMatrix[0][1] * y + m_fImageToWorldMatrix[0][2] * z + m_fImageToWorldMatrix[0][3];
    p[1] = m_fImageToWorldMatrix[1][0] * x + m_fImageToWorldMatrix[1][1] * y + m_fImageToWorldMatrix[1][2] * z + m_fImageToWorldMatrix[1][3];
    p[2] = m_fImageToWorldMatrix[2][0] * x + m_fImageToWorldMatrix[2][1] * y + m_fImageToWorldMatrix[2][2] * z + m_fImageToWorldMatrix[2][3];
    if (m_iDimension == 4 && m_fSpacing[3] != 0.0f)
      p[3] = m_fSpacing[3] * p[3] + m_fOrigin[3];
  }

  void WorldToImage(float p[4]) const
  {
    const float x = p[0], y = p[1], z = p[2];
    p[0] = m_fWorldToImageMatrix[0][0] * x + m_fWorldToImageMatrix[0][1] * y + m_fWorldToImageMatrix[0][2] * z + m_fWorldToImageMatrix[0][3];
    p[1] = m_fWorldToImageMatrix[1][0] * x + m_fWorldToImageMatrix[1][1] * y + m_fWorldToImageMatrix[1][2] * z + m_fWorldToImageMatrix[1][3];
    p[2] = m_fWorldToImageMatrix[2][0] * x + m_fWorldToImageMatrix[2][1] * y + m_fWorldToImageMatrix[2][2] * z + m_fWorldToImageMatrix[2][3];
    if (m_iDimension == 4 && m_fSpacing[3] != 0.0f)
      p[3] = (p[3] - m_fOrigin[3]) / m_fSpacing[3];
  }

  void GridToPhysical(float* p) const;
  void PhysicalToGrid(float* p) const;
  void RotateVector(float& x, float& y, float& z) const;

private:
  void UpdateFromMatrix();  // rotation, origin, quaternion and inverse from M
  void UpdateRotationAndOrigin();
  void UpdateInverse();
  void UpdateQuaternionFromMatrix();
};

#endif
