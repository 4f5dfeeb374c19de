#include "metric/mevFastNMI.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "MetricFixtures.h"
#include "base/console.h"
#include "metric/mevMetricMIConstraint.h"
#include "transform/mevTransformAffine.h"
#include "VerbosityGuard.h"

namespace {

// Smooth blobs and ripples; the ref is the test's contrast inverted and
// bent, moved by a few voxels, so that the measure has a clear slope.
int Phantom(double x, double y, double z, bool inverted)
{
  const double r2 = (x - 24) * (x - 24) + (y - 22) * (y - 22) * 1.4 + (z - 23) * (z - 23) * 0.8;
  const double v = 300.0 + 900.0 * std::exp(-r2 / 180.0) + 250.0 * std::sin(x * 0.31) * std::cos(y * 0.23 + z * 0.17);
  return static_cast<int>(inverted ? 2400.0 - 0.6 * v - 1e-4 * v * v : v);
}

void MakePair(mevImageDataT<short>& test, mevImageDataT<short>& ref, int n = 48)
{
  FillImage(test, n, n, n, [](int x, int y, int z) { return Phantom(x, y, z, false); });
  FillImage(ref, n, n, n, [](int x, int y, int z) { return Phantom(x + 1.5, y - 1.0, z + 0.5, true); });
}

// A rotated and shifted matrix (test world -> ref world) about the middle.
void NearMatrix(double m[12], double centre)
{
  const double a = 0.05, c = std::cos(a), s = std::sin(a);
  const double linear[9] = {c, -s, 0.01, s, c, -0.02, -0.01, 0.02, 1.01};
  const double shift[3] = {-1.2, 0.8, -0.4};
  for (int r = 0; r < 3; ++r) {
    double v = 0.0;
    for (int k = 0; k < 3; ++k) {
      m[4 * r + k] = linear[3 * r + k];
      v += linear[3 * r + k] * centre;
    }
    m[4 * r + 3] = centre - v + shift[r];
  }
}

// The whole test grid, or the region `inset` voxels inside its faces.
mevFastNMISetup SetupFor(const mevImageDataT<short>& test, const mevImageDataT<short>& ref, float step, int inset = 0)
{
  mevFastNMISetup s;
  s.test = &test;
  s.ref = &ref;
  for (int a = 0; a < 3; ++a) {
    s.from[a] = static_cast<float>(inset);
    s.to[a] = static_cast<float>(test.m_ImageInfo.m_iSize[a] - 1 - inset);
    s.step[a] = step / test.m_ImageInfo.m_fSpacing[a];
  }
  s.testMin = test.GetPixelMin();
  s.testMax = static_cast<short>(test.GetPixelMax() + 1);
  s.refMin = ref.GetPixelMin();
  s.refMax = static_cast<short>(ref.GetPixelMax() + 1);
  return s;
}

// Largest disagreement between the analytic change over one step of each
// matrix entry and the central difference of the value, relative to the
// largest such change.
double GradientDisagreement(mevFastNMI& fast, const double m[12], double linearStep, double shiftStep)
{
  double gradient[12];
  fast.ValueAndGradient(m, gradient);
  double worst = 0.0, largest = 0.0;
  for (int p = 0; p < 12; ++p) {
    const double h = p % 4 == 3 ? shiftStep : linearStep;
    double plus[12], minus[12];
    std::memcpy(plus, m, sizeof(plus));
    std::memcpy(minus, m, sizeof(minus));
    plus[p] += h;
    minus[p] -= h;
    const double difference = (fast.Value(plus) - fast.Value(minus)) / 2.0;
    largest = std::fmax(largest, std::fabs(difference));
    worst = std::fmax(worst, std::fabs(difference - gradient[p] * h));
  }
  return largest > 0.0 ? worst / largest : 1.0;
}

// NMI of the samples on every test voxel (unit spacing, origin 0, as
// FillImage makes them) under the test-world -> ref-world matrix, summed
// directly in double: trilinear ref values, the bins and cubic B-spline
// Parzen weights of the default measure, one joint table, its entropies.
// Nothing of the fast engine is used. `inside` receives the sample count.
double DirectNMI(const mevImageDataT<short>& test, const mevImageDataT<short>& ref, const mevFastNMISetup& setup,
                 const double m[12], long long* inside)
{
  const int bins = setup.bins, side = bins + 4;
  std::vector<double> table(static_cast<size_t>(side * side), 0.0);
  const int* n = test.m_ImageInfo.m_iSize;
  const int* r = ref.m_ImageInfo.m_iSize;
  auto position = [bins](double v, short low, short high) {
    const double clamped = std::min(std::max(v, static_cast<double>(low)), static_cast<double>(high - 1));
    return (clamped - low) / ((high - low) / static_cast<double>(bins));
  };
  auto weights = [](double u, double w[4]) {
    const double v = 1.0 - u;
    w[0] = v * v * v / 6.0;
    w[1] = (3.0 * u * u * u - 6.0 * u * u + 4.0) / 6.0;
    w[2] = (-3.0 * u * u * u + 3.0 * u * u + 3.0 * u + 1.0) / 6.0;
    w[3] = u * u * u / 6.0;
  };
  auto at = [&ref](int x, int y, int z) { return static_cast<double>(ref.GetPixelByGreyscale(x, y, z)); };
  long long count = 0;
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) {
        double p[3];
        for (int a = 0; a < 3; ++a)
          p[a] = m[4 * a] * x + m[4 * a + 1] * y + m[4 * a + 2] * z + m[4 * a + 3];
        if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] > r[0] - 1 || p[1] > r[1] - 1 || p[2] > r[2] - 1)
          continue;
        int i[3];
        double f[3];
        for (int a = 0; a < 3; ++a) {
          i[a] = std::min(static_cast<int>(p[a]), r[a] - 2);
          f[a] = p[a] - i[a];
        }
        double refValue = 0.0;
        for (int c = 0; c < 8; ++c) {
          const int dx = c & 1, dy = (c >> 1) & 1, dz = c >> 2;
          refValue += (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2])
                    * at(i[0] + dx, i[1] + dy, i[2] + dz);
        }
        const double xt = position(test.GetPixelByGreyscale(x, y, z), setup.testMin, setup.testMax);
        const double xr = position(refValue, setup.refMin, setup.refMax);
        const int bt = std::min(static_cast<int>(xt), bins - 1), br = std::min(static_cast<int>(xr), bins - 1);
        double wt[4], wr[4];
        weights(xt - bt, wt);
        weights(xr - br, wr);
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l)
            table[static_cast<size_t>((bt + k) * side + br + l)] += wt[k] * wr[l];
        ++count;
      }
  *inside = count;
  auto entropy = [&](auto cell, int cells, int along) {
    double sum = 0.0;
    for (int c = 0; c < cells; ++c) {
      double s = 0.0;
      for (int k = 0; k < along; ++k)
        s += cell(c, k);
      if (s > 0)
        sum += s * std::log(s);
    }
    return std::log(static_cast<double>(count)) - sum / static_cast<double>(count);
  };
  const double ht = entropy([&](int i, int j) { return table[static_cast<size_t>(i * side + j)]; }, side, side);
  const double hr = entropy([&](int j, int i) { return table[static_cast<size_t>(i * side + j)]; }, side, side);
  const double hj = entropy([&](int c, int) { return table[static_cast<size_t>(c)]; }, side * side, 1);
  return (ht + hr) / hj;
}

bool SharedData(const std::string& a, const std::string& b)
{
  struct stat info;
  return stat(a.c_str(), &info) == 0 && stat(b.c_str(), &info) == 0;
}

}  // namespace

TEST(FastNMI, ValueAgreesWithTheDefaultMeasure)
{
  mevImageDataT<short> test, ref;
  MakePair(test, ref, 40);
  mevTransformAffine transform;
  transform.m_iDimension = 3;
  const float angles[4] = {2.0f, -3.0f, 4.0f, 0.0f}, shift[4] = {1.0f, -2.0f, 0.5f, 0.0f};
  const float centre[4] = {20.0f, 20.0f, 20.0f, 0.0f};
  transform.SetRotationCenter(centre);
  transform.SetRotationAngles(angles);
  transform.SetTranslation(shift);
  mevMetricMIConstraint metric;
  ConnectMetric(metric, test, ref, &transform, 1.0f);
  ASSERT_TRUE(metric.PrecomputeGrayLevelRange());
  double expected = 0.0;
  ASSERT_GT(metric.GetValue(expected), 0);

  mevFastNMISetup setup = SetupFor(test, ref, 1.0f);
  setup.testMin = metric.m_sTestMin;
  setup.testMax = metric.m_sTestMax;
  setup.refMin = metric.m_sRefMin;
  setup.refMax = metric.m_sRefMax;
  mevFastNMI fast;
  ASSERT_TRUE(fast.Prepare(setup));
  double m[12];
  for (int p = 0; p < 12; ++p)
    m[p] = transform.m_fMatrix[p / 4][p % 4];
  long long inside = 0;
  const double value = fast.Value(m, &inside);
  // The default measure sums its table in double from float weights too,
  // but maps and interpolates along another path: 1e-5 of the value covers
  // the rounding of both (they differ by 5e-8 of it here).
  EXPECT_NEAR(value, expected, 1e-5 * expected);
  // The two map the samples with differently rounded matrices: samples
  // within rounding of the ref border can differ (none do here; 0.2 %
  // bounds a matrix that puts a face of samples on the border).
  EXPECT_NEAR(static_cast<double>(inside), metric.m_dTotalFrequency, 0.002 * metric.m_dTotalFrequency);
}

TEST(FastNMI, ValueEqualsADirectSumOverTheSamples)
{
  mevImageDataT<short> test, ref;
  MakePair(test, ref, 40);
  const mevFastNMISetup setup = SetupFor(test, ref, 1.0f);
  mevFastNMI fast;
  ASSERT_TRUE(fast.Prepare(setup));
  double m[12];
  NearMatrix(m, 20.0);
  long long inside = 0, directInside = 0;
  const double value = fast.Value(m, &inside);
  const double direct = DirectNMI(test, ref, setup, m, &directInside);
  // Not degenerate: most samples land inside, and the pair shares information.
  ASSERT_GT(directInside, 40LL * 40 * 40 / 2);
  ASSERT_GT(direct, 1.05);
  // No sample of this matrix lies within float rounding of the ref border,
  // so both sums take the same samples.
  EXPECT_EQ(inside, directInside);
  // Float Parzen weights and float block tables against double sums: each
  // entry is off by a few float roundings (6e-8 of it), the value here by
  // 2e-7 of itself; 2e-6 leaves a decade for other matrices and builds.
  EXPECT_NEAR(value, direct, 2e-6 * direct);
}

TEST(FastNMI, GradientFollowsCentralDifferences)
{
  mevImageDataT<short> test, ref;
  MakePair(test, ref);
  mevFastNMI fast;
  ASSERT_TRUE(fast.Prepare(SetupFor(test, ref, 1.0f)));
  double m[12];
  NearMatrix(m, 24.0);
  // Central differences carry a truncation error of order h^2 and the
  // sample count jumps at the ref border: 5 % of the largest change over
  // one step separates a right derivative from a wrong one (a sign or a
  // missing term is off by 100 %).
  EXPECT_LT(GradientDisagreement(fast, m, 2e-3, 0.05), 0.05);
}

TEST(FastNMIOnRealVolumes, GradientFollowsCentralDifferences)
{
  const std::string t1 = std::string(RAZOZO_SHARED_DATA) + "/spm12_avg152T1.nii.gz";
  const std::string t2 = std::string(RAZOZO_SHARED_DATA) + "/spm12_avg152T2.nii.gz";
  if (!SharedData(t1, t2))
    GTEST_SKIP() << "shared data files " << t1 << " and " << t2 << " are not available";
  mevImageDataT<short> test, ref;
  {
    const VerbosityGuard quiet(0);
    ASSERT_TRUE(test.OpenImage(t1));
    ASSERT_TRUE(ref.OpenImage(t2));
  }
  // Samples crossing the border of the ref image change the sample count,
  // which the derivative leaves out: the region stays clear of the border.
  mevFastNMI fast;
  ASSERT_TRUE(fast.Prepare(SetupFor(test, ref, 3.0f, 12)));
  double m[12];
  NearMatrix(m, 0.0);
  // As on the phantom: 5 % of the largest change over one step.
  EXPECT_LT(GradientDisagreement(fast, m, 1e-3, 0.1), 0.05);
}

TEST(FastNMI, SameBitsForEveryThreadCountAndBothBuilds)
{
  mevImageDataT<short> test, ref;
  MakePair(test, ref);
  // On the voxels (48^3 samples: four blocks), and between them up to the
  // last voxel of each axis (0.2 + 52 * 0.9 = 47).
  const float setups[][2] = {{0.0f, 1.0f}, {0.2f, 0.9f}};
  for (const auto& grid : setups) {
    mevFastNMISetup setup = SetupFor(test, ref, grid[1]);
    for (float& from : setup.from)
      from = grid[0];
    double m[12];
    NearMatrix(m, 24.0);
    double firstValue = 0.0, firstGradient[12] = {};
    bool first = true;
    for (bool vector : {false, true}) {
      if (vector && !mevFastNMI::VectorPathAvailable())
        continue;
      for (int threads : {1, 2, 3}) {
        mevFastNMI fast;
        fast.SetVectorPath(vector);
        fast.SetNumberOfThreads(threads);
        ASSERT_TRUE(fast.Prepare(setup));
        ASSERT_GT(fast.GetNumberOfSamples(), 3 * mevFastNMI::kSamplesPerBlock);
        double gradient[12];
        const double value = fast.ValueAndGradient(m, gradient);
        EXPECT_EQ(fast.Value(m), value);
        if (first) {
          firstValue = value;
          std::memcpy(firstGradient, gradient, sizeof(gradient));
          first = false;
          continue;
        }
        EXPECT_EQ(std::memcmp(&value, &firstValue, sizeof(value)), 0)
            << "step " << grid[1] << " vector " << vector << " threads " << threads;
        EXPECT_EQ(std::memcmp(gradient, firstGradient, sizeof(gradient)), 0)
            << "step " << grid[1] << " vector " << vector << " threads " << threads;
      }
    }
  }
  if (!mevFastNMI::VectorPathAvailable())
    GTEST_SKIP() << "no AVX2 on this processor: only the portable build was compared";
}

TEST(FastNMI, SamplesOutsideTheTestMaskAndTheRefImageAreLeftOut)
{
  // Large enough for several blocks, and one scanline shorter than the
  // rest so that block boundaries fall inside masked scanlines.
  mevImageDataT<short> test, ref, mask;
  MakePair(test, ref, 80);
  FillImage(mask, 80, 80, 80, [](int x, int y, int z) { return x < 40 && (y > 0 || z > 0 || x >= 13) ? 1 : 0; });
  mevFastNMISetup setup = SetupFor(test, ref, 1.0f);
  setup.testMask = &mask;
  mevFastNMI fast;
  ASSERT_TRUE(fast.Prepare(setup));
  EXPECT_EQ(fast.GetNumberOfSamples(), 40LL * 80 * 80 - 13);
  ASSERT_GT(fast.GetNumberOfSamples(), 3 * mevFastNMI::kSamplesPerBlock);
  // Moved by 60 voxels along x only the first 20 of the 40 masked columns
  // land inside the ref image.
  const double shifted[12] = {1, 0, 0, 60, 0, 1, 0, 0, 0, 0, 1, 0};
  long long inside = 0;
  fast.Value(shifted, &inside);
  EXPECT_EQ(inside, 20LL * 80 * 80 - 13);
}

// A series registered to one test image keeps the samples and changes the
// ref: every value and gradient is the one a fresh Prepare with that ref
// gives, bit for bit, also after the samples had been read with another ref.
TEST(FastNMI, ReplacingTheRefIsPreparingWithIt)
{
  mevImageDataT<short> test, ref, other;
  MakePair(test, ref, 30);
  FillImage(other, 26, 34, 28, [](int x, int y, int z) { return Phantom(x - 0.5, y + 2.0, z, true); });
  double m[12];
  NearMatrix(m, 15.0);
  mevFastNMISetup setup = SetupFor(test, ref, 1.0f);
  mevFastNMI kept;
  ASSERT_TRUE(kept.Prepare(setup));
  double unused[12];
  kept.ValueAndGradient(m, unused);
  for (const mevImageDataT<short>* next : {&other, &ref}) {
    setup.ref = next;
    setup.refMin = static_cast<short>(next->GetPixelMin());
    setup.refMax = static_cast<short>(next->GetPixelMax() + 1);
    mevFastNMI fresh;
    ASSERT_TRUE(fresh.Prepare(setup));
    ASSERT_TRUE(kept.ReplaceRef(next, setup.refMin, setup.refMax));
    double keptGradient[12], freshGradient[12];
    long long keptInside = 0, freshInside = 0;
    EXPECT_EQ(kept.ValueAndGradient(m, keptGradient, &keptInside), fresh.ValueAndGradient(m, freshGradient, &freshInside));
    EXPECT_EQ(keptInside, freshInside);
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(keptGradient[i], freshGradient[i]) << "entry " << i;
  }
  // Nothing to keep before a Prepare, or after one that failed.
  const VerbosityGuard quiet(0);
  mevFastNMI unprepared;
  EXPECT_FALSE(unprepared.ReplaceRef(&ref, 0, 100));
  mevImageDataT<short> plane;
  FillImage(plane, 20, 20, 1, [](int x, int y, int) { return x + y; });
  EXPECT_FALSE(kept.Prepare(SetupFor(plane, plane, 1.0f)));
  EXPECT_FALSE(kept.ReplaceRef(&ref, 0, 100));
}

TEST(FastNMI, RefusesPlanarImages)
{
  mevImageDataT<short> test, ref;
  FillImage(test, 20, 20, 1, [](int x, int y, int) { return x + y; });
  FillImage(ref, 20, 20, 1, [](int x, int y, int) { return x * y; });
  mevFastNMI fast;
  const VerbosityGuard quiet(0);
  EXPECT_FALSE(fast.Prepare(SetupFor(test, ref, 1.0f)));
}

TEST(FastNMI, CorrelationRatioGradientFollowsCentralDifferencesAndKeepsItsBits)
{
  mevImageDataT<short> test, ref;
  MakePair(test, ref);
  double m[12];
  NearMatrix(m, 24.0);
  double firstValue = 0.0, firstGradient[12] = {};
  for (int threads : {1, 2, 3}) {
    mevFastNMI fast;
    fast.SetMeasure(mevFastTableMeasure::kCorrelationRatio);
    fast.SetNumberOfThreads(threads);
    ASSERT_TRUE(fast.Prepare(SetupFor(test, ref, 1.0f)));
    double gradient[12];
    const double value = fast.ValueAndGradient(m, gradient);
    EXPECT_GT(value, 0.0);
    EXPECT_LT(value, 1.0);
    if (threads == 1) {
      // As for the NMI: 5 % of the largest change over one step.
      EXPECT_LT(GradientDisagreement(fast, m, 2e-3, 0.05), 0.05);
      firstValue = value;
      std::memcpy(firstGradient, gradient, sizeof(gradient));
      continue;
    }
    EXPECT_EQ(std::memcmp(&value, &firstValue, sizeof(value)), 0) << threads << " threads";
    EXPECT_EQ(std::memcmp(gradient, firstGradient, sizeof(gradient)), 0) << threads << " threads";
  }
}
