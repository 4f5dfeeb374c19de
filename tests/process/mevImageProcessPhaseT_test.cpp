/*
 * Checks mevImageProcessPhaseT, which produces a log-Gabor even response, one odd response per
 * axis, and a local phase atan2(|odd|, even). DirectResponses rebuilds all of them from a
 * brute-force DFT with count² terms, so the main test runs on small blocks. In multi-slice mode,
 * each z slice is compared as its own 2-D block. Further tests check a bright line near phase 0
 * and a dark line near π, a negligible response to a constant, odd sizes and slices, and the
 * process exit on missing images.
 */
#include "process/mevImageProcessPhaseT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "base/console.h"

namespace {

void MakeImage(mevImageDataT<short>& image, int nx, int ny, int nz, short (*value)(int, int, int))
{
  const int size[4] = {nx, ny, nz, 1};
  const float spacing[4] = {1, 1, 1, 1};
  mevImageInfo orientation;
  // One slice makes a 2-D image, which the filter handles with the two in-plane axes.
  image.NewImage(nz > 1 ? 3 : 2, size, spacing, &orientation);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        image.SetPixelByGreyscale(x, y, z, 0, value(x, y, z));
}

// Runs a fresh filter for each call and returns one voxel of phase. EXPECT_TRUE records a failed
// Run without aborting the caller.
float PhaseAt(const mevImageDataT<short>& input, int x, int y, int z, float scale, bool multiSlice = false)
{
  mevImageDataT<float> phase;
  mevImageProcessPhaseT<short, float> filter;
  filter.SetScale(scale);
  filter.SetMultiSlice(multiSlice);
  filter.SetImages(const_cast<mevImageDataT<short>*>(&input), &phase);
  EXPECT_TRUE(filter.Run());
  return phase.GetPixelByGreyscale(x, y, z);
}

// The responses straight from their definition, with the full complex
// discrete Fourier transform summed term by term: even = Re F^-1(G F),
// odd_k = Re F^-1(i H_k F), H_k = G u_k / |u|, G the log-Gabor gain at the
// centred frequency grid (frequency 0 taken at radius 1). Slow: small blocks.
struct Responses
{
  std::vector<double> even, odd[3], phase;
};

double CentredFrequency(int i, int n)
{
  if (n <= 1)
    return 0.0;
  // Rotates the index so that 0 maps to frequency 0. Example: n = 6, i = 3 gives k = 0 and -3/6 =
  // -0.5 (Nyquist). n = 5, i = 3 gives k = 0 and -2/4 = -0.5, because odd sizes divide by n - 1.
  const int k = (i + n / 2) % n;
  return (k - n / 2) / static_cast<double>(n % 2 == 0 ? n : n - 1);
}

Responses DirectResponses(const short* pixels, int nx, int ny, int nz, int axes, float scale)
{
  const double pi = 3.14159265358979323846;
  const int count = nx * ny * nz;
  std::vector<std::complex<double>> spectrum(static_cast<size_t>(count));
  // Unpacks two linear indices, x fastest, into coordinates. It returns exp(sign·2πi·Σ a_k·b_k /
  // n_k).
  auto phaseFactor = [&](int a, int b, double sign) {
    const int ax = a % nx, ay = a / nx % ny, az = a / (nx * ny);
    const int bx = b % nx, by = b / nx % ny, bz = b / (nx * ny);
    const double angle = 2.0 * pi * (double(ax) * bx / nx + double(ay) * by / ny + double(az) * bz / nz);
    return std::polar(1.0, sign * angle);
  };
  for (int u = 0; u < count; ++u)
    for (int x = 0; x < count; ++x)
      spectrum[static_cast<size_t>(u)] += static_cast<double>(pixels[x]) * phaseFactor(u, x, -1.0);
  // Centre frequency f0: scale 1 gives 0.25 and scale 2 gives 0.125. The gain is 1 where the
  // radius equals f0.
  const double f0 = 1.0 / (4.0 * std::pow(2.0, scale - 1.0));
  const double sigma = 2.0 * std::log(0.65) * std::log(0.65);
  std::vector<double> gain(static_cast<size_t>(count)), radius(static_cast<size_t>(count));
  std::vector<double> freq[3] = {std::vector<double>(static_cast<size_t>(count)),
                                 std::vector<double>(static_cast<size_t>(count)),
                                 std::vector<double>(static_cast<size_t>(count))};
  for (int u = 0; u < count; ++u) {
    freq[0][static_cast<size_t>(u)] = CentredFrequency(u % nx, nx);
    freq[1][static_cast<size_t>(u)] = CentredFrequency(u / nx % ny, ny);
    freq[2][static_cast<size_t>(u)] = CentredFrequency(u / (nx * ny), nz);
    double r = 0.0;
    for (int k = 0; k < 3; ++k)
      r += freq[k][static_cast<size_t>(u)] * freq[k][static_cast<size_t>(u)];
    // The zero-frequency term is given radius 1, which avoids log(0) and a division by zero in the
    // odd filters. Its axis frequencies are 0, so every odd filter is 0 there.
    r = u == 0 ? 1.0 : std::sqrt(r);
    radius[static_cast<size_t>(u)] = r;
    const double l = std::log(r / f0);
    gain[static_cast<size_t>(u)] = std::exp(-l * l / sigma);
  }
  // Inverse DFT with the 1/count factor; only the real part is kept.
  auto inverseReal = [&](auto filter) {
    std::vector<double> out(static_cast<size_t>(count));
    for (int x = 0; x < count; ++x) {
      std::complex<double> sum = 0.0;
      for (int u = 0; u < count; ++u)
        sum += filter(u) * spectrum[static_cast<size_t>(u)] * phaseFactor(u, x, 1.0);
      out[static_cast<size_t>(x)] = sum.real() / count;
    }
    return out;
  };
  Responses r;
  r.even = inverseReal([&](int u) { return std::complex<double>(gain[static_cast<size_t>(u)], 0.0); });
  for (int k = 0; k < axes; ++k)
    r.odd[k] = inverseReal([&](int u) {
      const size_t i = static_cast<size_t>(u);
      return std::complex<double>(0.0, gain[i] * freq[k][i] / radius[i]);
    });
  r.phase.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < r.phase.size(); ++i) {
    double odd = 0.0;
    for (int k = 0; k < axes; ++k)
      odd += r.odd[k][i] * r.odd[k][i];
    // Because the odd magnitude is non-negative, the phase lies in [0, π].
    r.phase[i] = std::atan2(std::sqrt(odd), r.even[i]);
  }
  return r;
}

struct DirectCase
{
  const char* name;
  int nx, ny, nz;
  bool multiSlice;
  float scale;
};

TEST(PhaseFilter, ResponsesMatchTheDirectTransform)
{
  // Even sizes reach the Nyquist index, odd ones do not; slices and 2-D
  // images use the two in-plane axes only.
  const DirectCase cases[] = {
      {"3-D even", 6, 4, 4, false, 1.5f}, {"3-D odd", 5, 7, 3, false, 2.0f}, {"3-D mixed", 6, 5, 3, false, 1.0f},
      {"2-D", 8, 6, 1, false, 1.5f},      {"slices", 6, 5, 3, true, 1.5f},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    mevImageDataT<short> input;
    MakeImage(input, c.nx, c.ny, c.nz, [](int x, int y, int z) -> short {
      return static_cast<short>(((x * 37 + y * 11 + z * 5 + x * y * 3) % 23) * 40 + 100);
    });
    mevImageDataT<float> phase;
    mevImageProcessPhaseT<short, float> filter;
    filter.SetScale(c.scale);
    filter.SetMultiSlice(c.multiSlice);
    filter.SetImages(&input, &phase);
    ASSERT_TRUE(filter.Run());
    // Slices are compared one nx·ny block at a time; otherwise the whole volume is a single block.
    const int blockSize = c.multiSlice ? c.nx * c.ny : c.nx * c.ny * c.nz;
    const int axes = (c.multiSlice || c.nz == 1) ? 2 : 3;
    for (int offset = 0; offset < input.GetNumberOfPixels(); offset += blockSize) {
      // The block's raw pixels are handed over at its offset, with a depth of 1 for slices, so
      // each slice gets its own transform.
      const Responses expected = DirectResponses(input.GetImageData() + offset, c.nx, c.ny,
                                                 c.multiSlice ? 1 : c.nz, axes, c.scale);
      for (int i = 0; i < blockSize; ++i) {
        const int at = offset + i;
        EXPECT_NEAR(filter.GetEvenImage()->GetPixelByIndex(at), expected.even[static_cast<size_t>(i)], 1e-3);
        for (int k = 0; k < axes; ++k)
          EXPECT_NEAR(filter.GetOddImages()[k].GetPixelByIndex(at), expected.odd[k][static_cast<size_t>(i)], 1e-3)
              << "axis " << k << " voxel " << at;
        EXPECT_NEAR(phase.GetPixelByIndex(at), expected.phase[static_cast<size_t>(i)], 1e-4);
      }
    }
  }
}

TEST(PhaseFilter, BrightLineNearZeroDarkLineNearPi)
{
  const float pi = 3.14159265f;
  mevImageDataT<short> bright, dark;
  // A line three voxels wide (centred on x = 15), about half the wavelength.
  MakeImage(bright, 32, 24, 16, [](int x, int, int) -> short { return (x >= 14 && x <= 16) ? 1000 : 100; });
  MakeImage(dark, 32, 24, 16, [](int x, int, int) -> short { return (x >= 14 && x <= 16) ? 100 : 1000; });
  EXPECT_LT(PhaseAt(bright, 15, 12, 8, 2.0f), 0.3f);
  EXPECT_GT(PhaseAt(dark, 15, 12, 8, 2.0f), pi - 0.3f);
}

TEST(PhaseFilter, ConstantImageHasNearlyNoResponse)
{
  mevImageDataT<short> constant;
  // A constant image has only a zero-frequency component, which the gain at radius 1 almost
  // removes.
  MakeImage(constant, 16, 16, 8, [](int, int, int) -> short { return 500; });
  mevImageDataT<float> phase;
  mevImageProcessPhaseT<short, float> filter;
  filter.SetImages(&constant, &phase);
  ASSERT_TRUE(filter.Run());
  // The zero-frequency term is suppressed by G(r = 1), about 1e-9 for s = 3.
  float largest = 0.0f;
  for (int i = 0; i < constant.GetNumberOfPixels(); ++i) {
    largest = std::fmax(largest, std::fabs(filter.GetEvenImage()->GetPixelByIndex(i)));
    largest = std::fmax(largest, std::fabs(filter.GetOddImages()[0].GetPixelByIndex(i)));
  }
  EXPECT_LT(largest, 1e-4f);
  EXPECT_EQ(filter.GetMaskImage()->GetPixelByIndex(0), 1);
}

TEST(PhaseFilter, OddSizesAndSlicesWork)
{
  mevImageDataT<short> odd;
  // A one-voxel line on sizes that are all odd, so no axis reaches the Nyquist index.
  MakeImage(odd, 31, 23, 15, [](int x, int, int) -> short { return (x == 15) ? 1000 : 100; });
  const float onLine = PhaseAt(odd, 15, 11, 7, 1.5f);
  EXPECT_TRUE(std::isfinite(onLine));
  EXPECT_LT(onLine, 0.5f);
  EXPECT_LT(PhaseAt(odd, 15, 11, 7, 1.5f, true), 0.5f);  // each slice in 2-D
  mevImageDataT<short> flat;
  // One slice takes the 2-D path; the wider line gives the same near-zero phase at scale 2.
  MakeImage(flat, 32, 24, 1, [](int x, int, int) -> short { return (x >= 14 && x <= 16) ? 1000 : 100; });
  EXPECT_LT(PhaseAt(flat, 15, 12, 0, 2.0f), 0.3f);
}

TEST(PhaseFilterDeathTest, NeedsInputAndOutput)
{
  mevImageProcessPhaseT<short, float> filter;
  // Unlike the Gaussian filter, this Run ends the process with code 1 when images are missing.
  // EXPECT_EXIT matches the message on stderr.
  EXPECT_EXIT(filter.Run(), testing::ExitedWithCode(1),
              "error: evaluate image processing without setting image input and output");
}

}  // namespace
