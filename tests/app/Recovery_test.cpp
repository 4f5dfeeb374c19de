// Whole runs of the program on blobs made in code: the source is the same
// analytic blob image seen through a known transformation K (sampled
// exactly, not resampled), and the run must recover K. One table over the
// transformation kinds, three measures and both dimensions, judged by the
// largest displacement of the target box corners. No outside data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "AppFixtures.h"
#include "base/console.h"
#include "imageio/mevImageFile.h"
#include "transform/mevTransformAffine.h"

namespace {

constexpr int kSide3 = 32, kSide2 = 64;
constexpr float kSpacing = 2.0f;

// Four Gaussian blobs of different size and brightness on a dim floor:
// no symmetry, so every parameter is determined.
double Blobs(const float p[4], int dimension)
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
void BlobGrid(const std::string& path, int dimension, mevImageDataT<short>& read)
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

// The blobs on that grid; with K, the anatomy at world p lies at K(p), so a
// voxel at world q holds the blob value at K^-1(q).
void WriteBlobs(const std::string& path, int dimension, const mevTransformAffine* K)
{
  mevImageDataT<short> image;
  BlobGrid(path, dimension, image);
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
  ASSERT_TRUE(SaveImage(&image, 15, path));
}

struct Motion
{
  float angles[3], translation[3], scaling[3], skew[6];
};

// K about the grid centre of the target.
mevTransformAffine MakeMotion(const mevImageDataT<short>& target, const Motion& m)
{
  mevTransformAffine K;
  const int dimension = target.GetDimension();
  K.m_iDimension = dimension;
  const int* size = target.m_ImageInfo.m_iSize;
  float centre[4] = {(size[0] - 1) / 2.0f, (size[1] - 1) / 2.0f, (size[2] - 1) / 2.0f, 0};
  target.ImageToWorld(centre);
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

// The largest distance between the two mappings over the box corners.
double CornerDisplacement(const mevImageDataT<short>& target, const mevTransformBase& a, const mevTransformBase& b)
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

struct Kind
{
  const char* word;
  Motion motion3, motion2;  // in 2-D only the in-plane angle, shift and scaling are sought
};

const Kind kKinds[] = {
    {"-rig", {{3, -2, 4}, {2, -1.5f, 1}, {1, 1, 1}, {}}, {{0, 0, 5}, {3, -2, 0}, {1, 1, 1}, {}}},
    {"-scale", {{2, -3, 3}, {-1.5f, 2, 1}, {1.06f, 0.95f, 1.04f}, {}}, {{0, 0, -4}, {-2, 2.5f, 0}, {1.06f, 0.95f, 1}, {}}},
    {"-skew", {{2, 2, -3}, {1, 1, -2}, {1, 1, 1}, {3, 0, 0, -2, 2, 0}}, {{0, 0, 4}, {2, 1, 0}, {1, 1, 1}, {}}},
    {"-aff", {{-2, 3, 2}, {1.5f, -1, 2}, {0.95f, 1.05f, 1.03f}, {2, 0, 0, 2, -2, 0}},
     {{0, 0, -3}, {-1, 2, 0}, {1.05f, 0.96f, 1}, {}}},
};

struct Measure
{
  const char* name;
  const char* words;
};

const Measure kMeasures[] = {{"NMI", ""}, {"CC", "-cc"}, {"SSD", "-ssd"}};

TEST(Recovery, EveryKindMeasureAndDimensionRecoversAKnownTransformation)
{
  g_iVerbose = 0;
  const std::string folder = ScratchFolder();
  for (int dimension : {3, 2}) {
    const std::string target = folder + "target" + std::to_string(dimension) + ".nii";
    WriteBlobs(target, dimension, nullptr);
    mevImageDataT<short> grid;
    ASSERT_TRUE(grid.OpenImage(target));
    for (const Kind& kind : kKinds) {
      const mevTransformAffine K = MakeMotion(grid, dimension == 2 ? kind.motion2 : kind.motion3);
      const std::string source = folder + "source" + std::to_string(dimension) + (kind.word + 1) + ".nii";
      WriteBlobs(source, dimension, &K);
      for (const Measure& measure : kMeasures) {
        const std::string name = std::to_string(dimension) + "D " + kind.word + " " + measure.name;
        SCOPED_TRACE(name);
        const std::string output = folder + std::to_string(dimension) + (kind.word + 1) + measure.name;
        const std::string command = std::string(RAZOZO_BINARY) + " -target '" + target + "' -source '" + source
                                  + "' " + kind.word + " " + measure.words
                                  + " -Reg 2 -sub 4 4 4 -sub 3 3 3 -smootht 2 0 -smoothr 2 0 -length 2 0.5 -regular 2 -steps 60"
                                  + " -notsaveimage -v 0 -o '" + output + "' > '" + output + ".log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        mevTransformAffine result;
        ASSERT_TRUE(result.ReadTransform((output + ".AFF").c_str()));
        const double error = CornerDisplacement(grid, result, K);
        RecordProperty(name, std::to_string(error));
        EXPECT_LT(error, 1.0) << "largest corner displacement (mm)";
      }
    }
  }
  g_iVerbose = 1;
}

}  // namespace
