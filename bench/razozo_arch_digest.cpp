// Prints, exactly (hexadecimal floats, voxel hashes), results whose bits
// depend on the processor's arithmetic, each from the portable builds of
// the loops: the fast NMI value and gradient, the finite-difference
// engine's measure and the decimating smoother, on a phantom made here and,
// when the shared images folder (first argument) has them, on real brain
// volumes. scripts/cross-aarch64.sh runs it on x86-64 and under
// qemu-aarch64 and compares the two outputs line by line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/mevFileName.h"
#include "metric/mevFastNMI.h"
#include "metric/mevMetricMIConstraint.h"
#include "modeling/mevImageModelingLinearT.h"
#include "process/mevGaussianDecimate.h"
#include "transform/mevTransformAffine.h"

namespace {

// Builds a 48x44x40 phantom with unequal spacing: an ellipsoidal Gaussian blob plus a sine-cosine
// texture. The shift (dx, dy, dz) moves the whole pattern in voxels. When inverted, each value v
// goes through 2400 - 0.6v - 1e-4 v², which decreases for positive v; for example, v = 300 gives
// 2211.
void Phantom(mevImageDataT<short>& image, double dx, double dy, double dz, bool inverted)
{
  const int size[4] = {48, 44, 40, 1};
  const float spacing[4] = {1.2f, 1.0f, 1.5f, 1.0f};
  mevImageInfo orientation;
  image.NewImage(3, size, spacing, &orientation);
  for (int z = 0; z < size[2]; ++z)
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const double X = x + dx, Y = y + dy, Z = z + dz;
        // The y and z terms are weighted by 1.4 and 0.8, so the blob is an ellipsoid centred at
        // voxel (24, 22, 20) of the shifted coordinates.
        const double r2 = (X - 24) * (X - 24) + (Y - 22) * (Y - 22) * 1.4 + (Z - 20) * (Z - 20) * 0.8;
        const double v = 300.0 + 900.0 * std::exp(-r2 / 180.0) + 250.0 * std::sin(X * 0.31) * std::cos(Y * 0.23 + Z * 0.17);
        image.SetPixelByGreyscale(x, y, z, 0, static_cast<short>(inverted ? 2400.0 - 0.6 * v - 1e-4 * v * v : v));
      }
}

// A few degrees and millimetres about the test image's centre.
void Movement(const mevImageDataT<short>& test, mevTransformAffine& transform)
{
  transform.m_iDimension = 3;
  // The rotation centre is the grid midpoint, (24, 22, 20) for the phantom, converted to world
  // coordinates on the next line.
  float centre[4] = {test.m_ImageInfo.m_iSize[0] * 0.5f, test.m_ImageInfo.m_iSize[1] * 0.5f,
                     test.m_ImageInfo.m_iSize[2] * 0.5f, 0.0f};
  test.m_ImageInfo.ImageToWorld(centre);
  const float angles[4] = {3.0f, -2.0f, 4.0f, 0.0f}, shift[4] = {1.5f, -2.0f, 0.7f, 0.0f};
  transform.SetRotationCenter(centre);
  transform.SetRotationAngles(angles);
  transform.SetTranslation(shift);
}

void PrintFastNMI(const std::string& name, mevImageDataT<short>& test, mevImageDataT<short>& ref,
                  const mevTransformAffine& transform, float step, int threads)
{
  mevFastNMISetup setup;
  setup.test = &test;
  setup.ref = &ref;
  for (int a = 0; a < 3; ++a) {
    setup.from[a] = 0.3f;
    setup.to[a] = static_cast<float>(test.m_ImageInfo.m_iSize[a] - 1);
    // The step is given in mm and divided by the spacing, giving a step in voxels: 1 mm along x
    // with 1.2 mm spacing is about 0.833 voxel.
    setup.step[a] = step / test.m_ImageInfo.m_fSpacing[a];
  }
  setup.testMin = test.GetPixelMin();
  // The +1 puts the upper bound above the largest grey value of the image.
  setup.testMax = static_cast<short>(test.GetPixelMax() + 1);
  setup.refMin = ref.GetPixelMin();
  setup.refMax = static_cast<short>(ref.GetPixelMax() + 1);
  mevFastNMI fast;
  // Selects the non-vector path, whose bits are the ones compared across processors.
  fast.SetVectorPath(false);
  fast.SetNumberOfThreads(threads);
  // When preparation fails this block prints nothing at all.
  if (!fast.Prepare(setup))
    return;
  double matrix[12], gradient[12];
  // The first three rows of the matrix are flattened row by row: entry p is row p/4, column p%4,
  // so entry 6 is m_fMatrix[1][2].
  for (int p = 0; p < 12; ++p)
    matrix[p] = transform.m_fMatrix[p / 4][p % 4];
  long long inside = 0;
  const double value = fast.ValueAndGradient(matrix, gradient, &inside);
  // %a prints the exact binary value, so a difference in the last bit shows up in the compared
  // output.
  std::printf("%s fast NMI: %lld samples inside, value %a\n", name.c_str(), inside, value);
  for (int p = 0; p < 12; ++p)
    std::printf("%s fast NMI gradient %d: %a\n", name.c_str(), p, gradient[p]);
}

void PrintMeasure(const std::string& name, mevImageDataT<short>& test, mevImageDataT<short>& ref,
                  mevTransformAffine& transform, float sampling)
{
  mevMetricMIConstraint metric;
  mevImageModelingLinearT<short, float> linear;
  metric.SetDimension(3);
  metric.SetImages(&test, &ref);
  metric.SetImageModeling(&linear, &linear);
  metric.SetTransform(&transform);
  metric.SetMaskImages(nullptr, nullptr);
  metric.SetSamplingSpacing(sampling, sampling, sampling, sampling);
  metric.SetNumberOfThreads(2);
  double value = 0.0;
  // Prints nothing when the grey-level range cannot be precomputed or GetValue returns zero or
  // less.
  if (!metric.PrecomputeGrayLevelRange() || metric.GetValue(value) <= 0)
    return;
  std::printf("%s finite-difference engine NMI: %a\n", name.c_str(), value);
}

void PrintSmoothing(const std::string& name, const mevImageDataT<short>& image)
{
  const float sigma[3] = {2.2f, 1.6f, 1.1f};
  mevImageDataT<short> kept;
  mevBlockRunner runner;
  runner.SetNumberOfThreads(2);
  if (!SmoothAndDecimate(image, sigma, 2, kept, false, &runner))
    return;
  // The 64-bit FNV-1a offset basis and prime; each short is cast to uint16 so that negative values
  // hash by their bit pattern.
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the voxels
  for (long long i = 0; i < kept.m_iVolumeSize; ++i) {
    hash ^= static_cast<std::uint16_t>(kept.m_pImageData[i]);
    hash *= 1099511628211ull;
  }
  std::printf("%s smoothed and decimated: %016llx\n", name.c_str(), static_cast<unsigned long long>(hash));
}

void PrintAll(const std::string& name, mevImageDataT<short>& test, mevImageDataT<short>& ref, float step)
{
  mevTransformAffine transform;
  Movement(test, transform);
  PrintFastNMI(name, test, ref, transform, step, 1);
  // Three threads and a 0.9 times step cover both the threaded sums and a second sample grid.
  PrintFastNMI(name + " (3 threads)", test, ref, transform, 0.9f * step, 3);
  // The finite-difference engine samples at twice the step used by the fast path.
  PrintMeasure(name, test, ref, transform, 2.0f * step);
  PrintSmoothing(name, test);
}

}  // namespace

int main(int argc, char** argv)
{
  // Keeps the library's messages out of the output that is compared.
  g_iVerbose = 0;
  mevImageDataT<short> test, ref;
  Phantom(test, 0.0, 0.0, 0.0, false);
  // The reference is shifted by (1.5, -1, 0.5) voxels and inverted, so the two images are
  // misaligned and differ in contrast.
  Phantom(ref, 1.5, -1.0, 0.5, true);
  PrintAll("phantom", test, ref, 1.0f);
  const std::string folder = argc > 1 ? argv[1] : "";
  const std::string pairs[][2] = {{"spm12_avg152T1.nii.gz", "spm12_avg152T2.nii.gz"},
                                  {"niivue_chris_t1.nii.gz", "niivue_chris_PD.nii.gz"}};
  for (const auto& pair : pairs) {
    const std::string a = folder + "/" + pair[0], b = folder + "/" + pair[1];
    mevImageDataT<short> t, r;
    // A real pair is digested only when a folder is given and both files exist and open; otherwise
    // it is skipped without a line, so the set of printed lines depends on the folder's contents.
    if (!folder.empty() && FileExists(a) && FileExists(b) && t.OpenImage(a) && r.OpenImage(b))
      PrintAll(pair[0], t, r, 3.0f);
  }
  return 0;
}
