#ifndef RAZOZO_TESTS_APP_BLOBFIXTURES_H
#define RAZOZO_TESTS_APP_BLOBFIXTURES_H

// Blob images made in code for whole runs: an analytic image of four
// Gaussian blobs, written exactly as seen through a known transformation K
// (sampled, not resampled), and the measure of a recovered K at the corners
// of the target box.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "image/mevImageDataT.h"
#include "imageio/mevImageFile.h"
#include "transform/mevTransformAffine.h"

namespace blobs {

constexpr int kSide3 = 32, kSide2 = 64;
constexpr float kSpacing = 2.0f;

// Four Gaussian blobs of different size and brightness on a dim floor:
// no symmetry, so every parameter is determined.
inline double Blobs(const float p[4], int dimension)
{
  struct Blob
  {
    float c[3], sigma, amplitude;
  };
  static const Blob blobs[] = {
      {{26, 30, 34}, 7.0f, 900}, {{42, 24, 28}, 5.0f, 1400}, {{30, 44, 24}, 6.0f, 600}, {{40, 40, 42}, 4.0f, 1100}};
  double value = 100.0;
  for (const Blob& b : blobs) {
    double d2 = 0.0;
    for (int k = 0; k < dimension; ++k)
      d2 += (p[k] - b.c[k] * (dimension == 2 ? 1.6f : 1.0f)) * (p[k] - b.c[k] * (dimension == 2 ? 1.6f : 1.0f));
    const double sigma = b.sigma * (dimension == 2 ? 1.6 : 1.0);
    value += b.amplitude * std::exp(-d2 / (2.0 * sigma * sigma));
  }
  return value;
}

// The grid of the blob images as the program reads it back from a file.
inline void BlobGrid(const std::string& path, int dimension, mevImageDataT<short>& read)
{
  const int side = dimension == 2 ? kSide2 : kSide3;
  const int size[4] = {side, side, dimension == 2 ? 1 : side, 1};
  const float spacing[4] = {kSpacing, kSpacing, kSpacing, 1};
  mevImageInfo orientation;
  orientation.UpdateOrientation(kOrientationFromQuaternion);
  mevImageDataT<short> image;
  EXPECT_TRUE(image.NewImage(dimension, size, spacing, &orientation));
  EXPECT_TRUE(SaveImage(&image, 15, path));
  EXPECT_TRUE(read.OpenImage(path));
}

// Fills the image with the blobs; with K, the anatomy at world p lies at
// K(p), so a voxel at world q holds the blob value at K^-1(q).
inline void FillWithBlobs(mevImageDataT<short>& image, int dimension, const mevTransformAffine* K)
{
  const int* size = image.m_ImageInfo.m_iSize;
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        float q[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0}, p[4];
        image.ImageToWorld(q);
        if (K)
          K->TransformWorldToWorldInverse(q, p);
        else
          std::copy(q, q + 4, p);
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(std::lround(Blobs(p, dimension))));
      }
}

// The blobs on that grid, seen through K (null: none).
inline void WriteBlobs(const std::string& path, int dimension, const mevTransformAffine* K)
{
  mevImageDataT<short> image;
  BlobGrid(path, dimension, image);
  FillWithBlobs(image, dimension, K);
  ASSERT_TRUE(SaveImage(&image, 15, path));
}

struct Motion
{
  float angles[3], translation[3], scaling[3], skew[6];
};

// K about a centre (world mm).
inline mevTransformAffine MotionAbout(const float centre[4], int dimension, const Motion& m)
{
  mevTransformAffine K;
  K.m_iDimension = dimension;
  const float a[4] = {m.angles[0], m.angles[1], m.angles[2], 0};
  const float t[4] = {m.translation[0], m.translation[1], m.translation[2], 0};
  const float s[4] = {m.scaling[0], m.scaling[1], m.scaling[2], 1};
  K.SetRotationCenter(centre);
  K.SetRotationAngles(a);
  K.SetTranslation(t);
  K.SetScaling(s);
  K.SetSkewXY(&m.skew[0]);
  K.SetSkewYZ(&m.skew[2]);
  K.SetSkewZX(&m.skew[4]);
  return K;
}

// K about the grid centre of the target.
inline mevTransformAffine MakeMotion(const mevImageDataT<short>& target, const Motion& m)
{
  const int* size = target.m_ImageInfo.m_iSize;
  float centre[4] = {(size[0] - 1) / 2.0f, (size[1] - 1) / 2.0f, (size[2] - 1) / 2.0f, 0};
  target.ImageToWorld(centre);
  return MotionAbout(centre, target.GetDimension(), m);
}

// The largest distance between the two mappings over the box corners.
inline double CornerDisplacement(const mevImageDataT<short>& target, const mevTransformBase& a, const mevTransformBase& b)
{
  const int* size = target.m_ImageInfo.m_iSize;
  double largest = 0.0;
  for (int corner = 0; corner < (target.GetDimension() == 2 ? 4 : 8); ++corner) {
    float p[4] = {corner & 1 ? size[0] - 1.0f : 0.0f, corner & 2 ? size[1] - 1.0f : 0.0f,
                  corner & 4 ? size[2] - 1.0f : 0.0f, 0};
    target.ImageToWorld(p);
    float pa[4], pb[4];
    a.TransformWorldToWorld(p, pa);
    b.TransformWorldToWorld(p, pb);
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k)
      d2 += (pa[k] - pb[k]) * (pa[k] - pb[k]);
    largest = std::max(largest, std::sqrt(d2));
  }
  return largest;
}

}  // namespace blobs

#endif
