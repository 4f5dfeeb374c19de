// The volume resampler's interpolations: labels kept by nearest and label,
// label equal to nearest where the 8 neighbours agree, the samples
// reproduced at voxel centres and a ramp between them, the pad outside, and
// the same output for every thread count.
#include "modeling/mevVolumeResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

const mevInterpolation kKinds[] = {mevInterpolation::kNearest, mevInterpolation::kLinear, mevInterpolation::kCubic,
                                   mevInterpolation::kSinc, mevInterpolation::kLabel};

struct Volume
{
  int size[3];
  std::vector<float> data;
  float& at(int i, int j, int k) { return data[i + size[0] * (j + size[1] * k)]; }
};

// Four labels (0, 3, 7, 250): two balls and a slab in a 14 x 12 x 10 grid.
Volume Labels()
{
  Volume v{{14, 12, 10}, std::vector<float>(14 * 12 * 10, 0.0f)};
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 12; ++j)
      for (int i = 0; i < 14; ++i) {
        float label = 0;
        if ((i - 4) * (i - 4) + (j - 5) * (j - 5) + (k - 4) * (k - 4) < 10)
          label = 3;
        else if ((i - 9) * (i - 9) + (j - 6) * (j - 6) + (k - 5) * (k - 5) < 8)
          label = 7;
        else if (k >= 8)
          label = 250;
        v.at(i, j, k) = label;
      }
  return v;
}

// A rotation of 20 degrees about z and 10 about x with a fractional shift,
// about the grid's centre: most output voxels fall between input centres.
void TurnedMap(double A[12])
{
  const double a = 20 * M_PI / 180, b = 10 * M_PI / 180;
  const double R[3][3] = {{std::cos(a), -std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)},
                          {std::sin(a), std::cos(a) * std::cos(b), -std::cos(a) * std::sin(b)},
                          {0, std::sin(b), std::cos(b)}};
  const double centre[3] = {6.5, 5.5, 4.5}, shift[3] = {0.3, -0.45, 0.2};
  for (int r = 0; r < 3; ++r) {
    A[r * 4 + 3] = centre[r] + shift[r];
    for (int c = 0; c < 3; ++c) {
      A[r * 4 + c] = R[r][c];
      A[r * 4 + 3] -= R[r][c] * centre[c];
    }
  }
}

TEST(mevVolumeResampler, NearestAndLabelKeepOnlyInputLabelsAndLabelIsNearestWhereNeighboursAgree)
{
  Volume in = Labels();
  double A[12];
  TurnedMap(A);
  const int outSize[3] = {14, 12, 10};
  const size_t n = in.data.size();
  std::vector<float> nearest(n), label(n);
  mevVolumeResampler(in.data.data(), in.size, mevInterpolation::kNearest).Resample(A, outSize, 0, nearest.data(), 1);
  mevVolumeResampler(in.data.data(), in.size, mevInterpolation::kLabel).Resample(A, outSize, 0, label.data(), 1);
  const std::set<float> labels = {0, 3, 7, 250};
  int agreeing = 0, differing = 0;
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 12; ++j)
      for (int i = 0; i < 14; ++i) {
        const size_t o = i + 14 * (j + 12 * k);
        EXPECT_TRUE(labels.count(nearest[o]));
        EXPECT_TRUE(labels.count(label[o]));
        double p[3];
        for (int r = 0; r < 3; ++r)
          p[r] = A[r * 4] * i + A[r * 4 + 1] * j + A[r * 4 + 2] * k + A[r * 4 + 3];
        std::set<float> neighbours;
        for (int c = 0; c < 8; ++c) {
          int q[3];
          for (int r = 0; r < 3; ++r)
            q[r] = std::min(std::max(static_cast<int>(std::floor(p[r])) + ((c >> r) & 1), 0), in.size[r] - 1);
          neighbours.insert(in.at(q[0], q[1], q[2]));
        }
        const bool inside = p[0] >= -0.5 && p[0] <= 13.5 && p[1] >= -0.5 && p[1] <= 11.5 && p[2] >= -0.5 && p[2] <= 9.5;
        if (inside && neighbours.size() == 1) {
          ++agreeing;
          EXPECT_EQ(label[o], nearest[o]);
        }
        if (inside) {
          EXPECT_TRUE(neighbours.count(label[o])) << i << " " << j << " " << k;
        }
        differing += label[o] != nearest[o];
      }
  EXPECT_GT(agreeing, 500);   // the fixture has uniform regions
  EXPECT_GT(differing, 0);    // and boundaries where the vote matters
}

TEST(mevVolumeResampler, EachKindReproducesTheSamplesAtVoxelCentres)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-100, 1000);
  Volume in{{9, 8, 7}, std::vector<float>(9 * 8 * 7)};
  for (float& v : in.data)
    v = value(random);
  // A whole-voxel shift of (2, -1, 1): output (i, j, k) reads input (i+2, j-1, k+1).
  const double A[12] = {1, 0, 0, 2, 0, 1, 0, -1, 0, 0, 1, 1};
  const int outSize[3] = {9, 8, 7};
  for (mevInterpolation kind : kKinds) {
    SCOPED_TRACE(InterpolationName(kind));
    std::vector<float> out(in.data.size());
    mevVolumeResampler(in.data.data(), in.size, kind).Resample(A, outSize, -5, out.data(), 1);
    for (int k = 0; k < 7; ++k)
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 9; ++i) {
          const float got = out[i + 9 * (j + 8 * k)];
          if (i + 2 > 8 || j - 1 < 0 || k + 1 > 6) {
            EXPECT_EQ(got, -5.0f);  // the pad
            continue;
          }
          // The cubic coefficients pass through float: 1e-4 of the values' range.
          EXPECT_NEAR(got, in.at(i + 2, j - 1, k + 1), kind == mevInterpolation::kCubic ? 0.1 : 1e-3);
        }
  }
}

TEST(mevVolumeResampler, SmoothKindsFollowARampBetweenCentres)
{
  Volume in{{16, 16, 16}, std::vector<float>(16 * 16 * 16)};
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i)
        in.at(i, j, k) = 3.0f * i - 2.0f * j + 0.5f * k;
  const mevInterpolation smooth[] = {mevInterpolation::kLinear, mevInterpolation::kCubic, mevInterpolation::kSinc};
  for (mevInterpolation kind : smooth) {
    SCOPED_TRACE(InterpolationName(kind));
    mevVolumeResampler resampler(in.data.data(), in.size, kind);
    // Interior points, at least the sinc radius from the border.
    for (double x : {5.25, 7.5, 9.8})
      for (double y : {4.4, 8.0, 10.7})
        for (double z : {6.1, 7.65}) {
          // Linear is exact; the cubic spline feels the mirrored ramp beyond
          // the border, damped by 0.27 a voxel; normalised Lanczos weights
          // follow a ramp to about 3 % of the change over one voxel (3.6 here).
          const double tolerance =
              kind == mevInterpolation::kSinc ? 0.15 : (kind == mevInterpolation::kCubic ? 0.01 : 1e-4);
          EXPECT_NEAR(resampler.ValueAt(x, y, z, 0), 3 * x - 2 * y + 0.5 * z, tolerance);
        }
  }
}

TEST(mevVolumeResampler, OutputIsTheSameForEveryThreadCount)
{
  Volume in = Labels();
  for (size_t i = 0; i < in.data.size(); ++i)
    in.data[i] += static_cast<float>(i % 17) * 0.37f;
  double A[12];
  TurnedMap(A);
  const int outSize[3] = {15, 13, 11};
  const size_t n = 15 * 13 * 11;
  for (mevInterpolation kind : kKinds) {
    SCOPED_TRACE(InterpolationName(kind));
    mevVolumeResampler resampler(in.data.data(), in.size, kind);
    std::vector<float> one(n), many(n);
    resampler.Resample(A, outSize, 0, one.data(), 1);
    for (int threads : {2, 3, 8, 64}) {
      mevVolumeResampler(in.data.data(), in.size, kind, threads).Resample(A, outSize, 0, many.data(), threads);
      EXPECT_EQ(std::memcmp(one.data(), many.data(), n * sizeof(float)), 0) << threads << " threads";
    }
  }
}

}  // namespace
