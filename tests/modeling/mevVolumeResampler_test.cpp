// The volume resampler's interpolations: labels kept by nearest and label,
// label equal to nearest where the 8 neighbours agree, the samples
// reproduced at voxel centres and a ramp between them, the pad outside, and
// the same output for every thread count.
#include "modeling/mevVolumeResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "AVX2OnlyTest.h"
#include "GuardedPages.h"
#include "base/mevProcessor.h"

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

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Samples drawn from [-1000, 1000), some of them exactly representable
// halves and large values.
std::vector<float> RandomSamples(const int size[3], unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1000, 1000);
  std::vector<float> samples(static_cast<size_t>(size[0]) * size[1] * size[2]);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = i % 5 == 0 ? std::round(value(random)) * 0.5f : (i % 11 == 0 ? value(random) * 3e30f : value(random));
  return samples;
}

// A map about the centre of an input of `inSize` from an output of
// `outSize`: rotation by up to `angle` degrees about a random axis, random
// scaling and shear of up to `strain`, and a shift of up to `shift` voxels.
void RandomMap(std::mt19937& random, const int inSize[3], const int outSize[3], double angle, double strain,
               double shift, double A[12])
{
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  double axis[3] = {unit(random), unit(random), unit(random)};
  const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) + 1e-9;
  for (double& a : axis)
    a /= norm;
  const double r = angle * unit(random) * M_PI / 180, c = std::cos(r), s = std::sin(r);
  const double K[3][3] = {{0, -axis[2], axis[1]}, {axis[2], 0, -axis[0]}, {-axis[1], axis[0], 0}};
  double R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R[i][j] = (i == j ? c : 0.0) + (1 - c) * axis[i] * axis[j] + s * K[i][j];
  for (int i = 0; i < 3; ++i) {
    A[4 * i + 3] = (inSize[i] - 1) / 2.0 + shift * unit(random);
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += R[i][k] * ((k == j ? 1.0 : 0.0) + strain * unit(random));
      A[4 * i + j] = sum;
      A[4 * i + 3] -= sum * (outSize[j] - 1) / 2.0;
    }
  }
}

// Portable and AVX2 builds of the nearest, linear and label kinds on one
// case,
// threads 1 and 3 for the AVX2 one; the first differing voxel is named. A
// sentinel past the grid shows that neither writes beyond it. Counts the
// pad voxels and all voxels.
void ExpectBuildsAgree(const float* samples, const int inSize[3], const double A[12], const int outSize[3], float pad,
                       const std::string& name, long long* padded = nullptr, long long* voxels = nullptr)
{
  const size_t n = static_cast<size_t>(outSize[0]) * outSize[1] * outSize[2];
  const float sentinel = -12345.0f;
  for (mevInterpolation kind : {mevInterpolation::kNearest, mevInterpolation::kLinear, mevInterpolation::kLabel}) {
    const mevVolumeResampler resampler(samples, inSize, kind);
    if (kind != mevInterpolation::kNearest && inSize[0] == 1)
      continue;  // beyond the AVX2 build (tested on its own)
    std::vector<float> portable(n + 1, sentinel), vectorized(n + 1, sentinel), threaded(n + 1, sentinel);
    ASSERT_TRUE(resampler.Resample(A, outSize, pad, portable.data(), 1, mevResamplePath::Portable));
    ASSERT_TRUE(resampler.Resample(A, outSize, pad, vectorized.data(), 1, mevResamplePath::AVX2)) << name;
    ASSERT_TRUE(resampler.Resample(A, outSize, pad, threaded.data(), 3, mevResamplePath::AVX2)) << name;
    for (size_t i = 0; i <= n; ++i)
      if (std::memcmp(&portable[i], &vectorized[i], sizeof(float)) != 0
          || std::memcmp(&portable[i], &threaded[i], sizeof(float)) != 0) {
        ADD_FAILURE() << name << ", " << InterpolationName(kind) << ": voxel " << i << " of " << n << " is "
                      << vectorized[i] << " (3 threads " << threaded[i] << "), portable " << portable[i];
        break;
      }
    if (padded && kind == mevInterpolation::kLinear) {
      for (size_t i = 0; i < n; ++i)
        *padded += std::memcmp(&portable[i], &pad, sizeof(float)) == 0;
      *voxels += static_cast<long long>(n);
    }
  }
}

// Tests that compare the AVX2 build with the portable one skip without AVX2.
using VolumeResamplerAVX2 = AVX2OnlyTest;

TEST_F(VolumeResamplerAVX2, RandomMapsGiveThePortableValues)
{
  const int sources[][3] = {{13, 7, 5}, {2, 1, 1}, {9, 1, 6}, {2, 3, 2}, {33, 17, 9}, {1, 4, 3}};
  const int grids[][3] = {{13, 7, 5}, {1, 1, 1}, {1, 9, 4}, {17, 3, 2}, {8, 8, 1}, {5, 6, 7}, {3, 2, 2}, {12, 5, 3}};
  const float pads[] = {0.0f, -5.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::infinity()};
  std::mt19937 random(2025);
  long long padded = 0, voxels = 0;
  unsigned seed = 1;
  for (const int* inSize : sources) {
    const std::vector<float> samples = RandomSamples(inSize, seed++);
    for (const int* outSize : grids) {
      std::vector<std::vector<double>> maps;
      double A[12];
      for (int k = 0; k < 4; ++k) {  // rotations, scalings and shears about the centre
        RandomMap(random, inSize, outSize, 30, 0.3, 1.5, A);
        maps.emplace_back(A, A + 12);
      }
      for (int k = 0; k < 3; ++k) {  // large turns and translations: mostly outside
        RandomMap(random, inSize, outSize, 180, 0.8, 3.0 * inSize[0], A);
        maps.emplace_back(A, A + 12);
      }
      RandomMap(random, inSize, outSize, 10, 0, 1e7, A);  // all outside
      maps.emplace_back(A, A + 12);
      // Finer and coarser grids spanning the input to its half-voxel border.
      for (double s : {0.37, 1.0 / 3.0, 2.5}) {
        maps.push_back({s, 0, 0, -0.5, 0, s, 0, -0.5, 0, 0, s, -0.5});
        maps.push_back({s, 0, 0, inSize[0] - 0.5 - s * (outSize[0] - 1), 0, s, 0,
                        inSize[1] - 0.5 - s * (outSize[1] - 1), 0, 0, s, inSize[2] - 0.5 - s * (outSize[2] - 1)});
      }
      for (size_t k = 0; k < maps.size(); ++k)
        ExpectBuildsAgree(samples.data(), inSize, maps[k].data(), outSize, pads[k % std::size(pads)],
                          std::to_string(inSize[0]) + "x" + std::to_string(inSize[1]) + "x" + std::to_string(inSize[2])
                              + " into " + std::to_string(outSize[0]) + "x" + std::to_string(outSize[1]) + "x"
                              + std::to_string(outSize[2]) + ", map " + std::to_string(k),
                          &padded, &voxels);
    }
  }
  // Labels in regions: the label kind's neighbours agree inside them and
  // vote on their borders.
  const Volume labels = Labels();
  for (const int* outSize : grids)
    for (int k = 0; k < 6; ++k) {
      double A[12];
      RandomMap(random, labels.size, outSize, 40, 0.3, 2.0, A);
      ExpectBuildsAgree(labels.data.data(), labels.size, A, outSize, k % 2 ? -1.0f : 0.0f,
                        "labels into " + std::to_string(outSize[0]) + "x" + std::to_string(outSize[1]) + "x"
                            + std::to_string(outSize[2]) + ", map " + std::to_string(k));
    }
  // The table reads inside the inputs and lands outside them alike.
  EXPECT_GT(padded, voxels / 10);
  EXPECT_LT(padded, voxels * 9 / 10);
}

// Shifts that put points on the half-voxel border and a rounding step to
// either side of it, on voxel centres, midway between them and on the last
// voxel; samples that are infinite; and maps with a NaN or an infinite
// entry.
TEST_F(VolumeResamplerAVX2, BorderPointsAndMapsThatAreNoNumbersGiveThePortableValues)
{
  const int inSize[3] = {11, 6, 4}, outSize[3] = {11, 6, 4};
  std::vector<float> samples = RandomSamples(inSize, 17);
  samples[3] = std::numeric_limits<float>::infinity();
  samples[samples.size() - 2] = -std::numeric_limits<float>::infinity();
  std::vector<std::vector<double>> maps;
  for (double d : {0.0, 0.5, -0.5, std::nextafter(0.5, 1.0), std::nextafter(-0.5, -1.0), std::nextafter(0.5, 0.0),
                   std::nextafter(-0.5, 0.0), 0.25, -0.75, 1e-17, -1e-17})
    for (int axes = 1; axes < 8; ++axes)
      maps.push_back({1, 0, 0, axes & 1 ? d : 0, 0, 1, 0, axes & 2 ? d : 0, 0, 0, 1, axes & 4 ? d : 0});
  maps.push_back({0.5, 0, 0, 0.25, 0, 0.5, 0, 0.25, 0, 0, 0.5, 0.25});  // midway between centres
  maps.push_back({-1, 0, 0, 10, 0, -1, 0, 5, 0, 0, -1, 3});              // flipped: rows run backwards
  for (int k = 0; k < 12; ++k)
    for (double bad : {kNaN, kInf, -kInf}) {
      std::vector<double> m = {1, 0.01, 0, 0.2, 0, 1, 0.02, -0.1, 0.03, 0, 1, 0.3};
      m[static_cast<size_t>(k)] = bad;
      maps.push_back(m);
    }
  for (size_t k = 0; k < maps.size(); ++k)
    ExpectBuildsAgree(samples.data(), inSize, maps[k].data(), outSize, k % 2 ? -1.0f : 0.0f,
                      "border map " + std::to_string(k));
}

// Samples between two unreadable pages, against either: any read before
// the first sample or past the last one stops the test. Maps cover the
// whole input, its borders and the half voxel beyond them, also for an
// input two voxels wide (both x neighbours always come from one pair).
TEST_F(VolumeResamplerAVX2, ReadsNothingOutsideTheSamples)
{
  const int sizes[][3] = {{29, 7, 5}, {2, 3, 3}, {2, 1, 1}, {1, 3, 2}};
  std::mt19937 random(99);
  for (const int* inSize : sizes) {
    std::vector<float> samples = RandomSamples(inSize, 5);
    for (size_t i = 0; i < samples.size(); i += 2)  // regions of equal labels among the random values
      samples[i] = static_cast<float>(i / 24 % 3);
    for (bool atEnd : {false, true}) {
      const GuardedPages<float> pages(samples.data(), samples.size(), atEnd);
      ASSERT_NE(pages.data(), nullptr);
      const int outSize[3] = {inSize[0] + 3, inSize[1] + 2, inSize[2] + 1};
      std::vector<std::vector<double>> maps;
      for (double d : {-0.5, 0.5, std::nextafter(-0.5, 0.0), 0.3})
        maps.push_back({1, 0, 0, d, 0, 1, 0, d, 0, 0, 1, d});
      // Spanning the input from border to border along each axis.
      maps.push_back({inSize[0] / (outSize[0] - 1.0), 0, 0, -0.5, 0, inSize[1] / (outSize[1] - 1.0), 0, -0.5, 0, 0,
                      inSize[2] / (outSize[2] - 1.0), -0.5});
      double A[12];
      for (int k = 0; k < 4; ++k) {
        RandomMap(random, inSize, outSize, 45, 0.2, 1.0, A);
        maps.emplace_back(A, A + 12);
      }
      for (size_t k = 0; k < maps.size(); ++k)
        ExpectBuildsAgree(pages.data(), inSize, maps[k].data(), outSize, 0.0f,
                          "guarded " + std::to_string(inSize[0]) + " wide, map " + std::to_string(k)
                              + (atEnd ? " at the end" : " at the start"));
    }
  }
}

// What the AVX2 build does not take (a linear or label input one voxel
// wide, the cubic and sinc kinds) is the portable build's, and forcing AVX2 on it writes
// nothing.
TEST(VolumeResampler, CasesBeyondTheAVX2BuildTakeThePortableOne)
{
  const int narrow[3] = {1, 5, 4}, wide[3] = {6, 5, 4}, outSize[3] = {7, 4, 3};
  const std::vector<float> narrowSamples = RandomSamples(narrow, 3), wideSamples = RandomSamples(wide, 4);
  const double A[12] = {0.9, 0.1, 0, -0.3, 0, 1.1, 0.05, 0.4, 0.02, 0, 1, 0.1};
  const size_t n = 7 * 4 * 3;
  struct Case
  {
    const float* samples;
    const int* size;
    mevInterpolation kind;
  } cases[] = {{narrowSamples.data(), narrow, mevInterpolation::kLinear},
               {narrowSamples.data(), narrow, mevInterpolation::kLabel},
               {wideSamples.data(), wide, mevInterpolation::kCubic},
               {wideSamples.data(), wide, mevInterpolation::kSinc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(InterpolationName(c.kind));
    const mevVolumeResampler resampler(c.samples, c.size, c.kind);
    EXPECT_FALSE(resampler.AVX2Covers());
    std::vector<float> portable(n), automatic(n, 1.0f), untouched(n, 7.0f);
    EXPECT_FALSE(resampler.Resample(A, outSize, 0, untouched.data(), 2, mevResamplePath::AVX2));
    EXPECT_EQ(untouched, std::vector<float>(n, 7.0f));
    ASSERT_TRUE(resampler.Resample(A, outSize, 0, portable.data(), 1, mevResamplePath::Portable));
    ASSERT_TRUE(resampler.Resample(A, outSize, 0, automatic.data(), 2));
    EXPECT_EQ(std::memcmp(portable.data(), automatic.data(), n * sizeof(float)), 0);
  }
  EXPECT_TRUE(mevVolumeResampler(wideSamples.data(), wide, mevInterpolation::kLinear).AVX2Covers());
  EXPECT_TRUE(mevVolumeResampler(wideSamples.data(), wide, mevInterpolation::kNearest).AVX2Covers());
  EXPECT_TRUE(mevVolumeResampler(wideSamples.data(), wide, mevInterpolation::kLabel).AVX2Covers());
  EXPECT_TRUE(mevVolumeResampler(narrowSamples.data(), narrow, mevInterpolation::kNearest).AVX2Covers());
}

}  // namespace
