// Benchmark helper: the sharpness of an image, as the mean gradient
// magnitude (central differences, per mm) over the mean value, both over
// the voxels above a fifth of the 98th percentile (the head). A blurred
// average of misaligned images scores lower than a sharp one; the ratio
// does not depend on the intensity scale. Given several images of one grid,
// scores their mean, each scaled so that its 98th percentile is 1000 (as
// razozo-template scales its inputs).
// Usage: razozo_sharpness image.nii.gz [image.nii.gz...]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "imageio/mevImageFile.h"

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fputs("usage: razozo_sharpness image [image...]\n", stderr);
    return 2;
  }
  g_iVerbose = 0;
  mevImageDataT<float> image;
  for (int a = 1; a < argc; ++a) {
    mevImageDataT<short> read;
    if (!read.OpenImage(argv[a]))
      return 1;
    const mevImageInfo& header = read.m_ImageInfo;
    const double slope = header.m_fSlope != 0.0f ? header.m_fSlope : 1.0;
    const double intercept = header.m_fSlope != 0.0f ? header.m_fIntercept : 0.0;
    if (a == 1 && !image.NewImage(&header))
      return 1;
    if (read.m_iVolumeSize != image.m_iVolumeSize) {
      std::fprintf(stderr, "%s is not on the grid of %s\n", argv[a], argv[1]);
      return 1;
    }
    std::vector<float> real(static_cast<size_t>(read.m_iVolumeSize));
    for (size_t i = 0; i < real.size(); ++i)
      real[i] = static_cast<float>(read.GetImageData()[i] * slope + intercept);
    double gain = 1.0;
    if (argc > 2) {
      std::vector<float> sorted = real;
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 98 / 100, sorted.end());
      gain = 1000.0 / sorted[sorted.size() * 98 / 100];
    }
    for (size_t i = 0; i < real.size(); ++i)
      image.GetImageData()[i] += static_cast<float>(real[i] * gain / (argc - 1));
  }
  const mevImageInfo& info = image.m_ImageInfo;
  const int nx = info.m_iSize[0], ny = info.m_iSize[1], nz = info.m_iSize[2];
  const float* p = image.GetImageData();
  std::vector<float> values(p, p + image.m_iVolumeSize);
  std::nth_element(values.begin(), values.begin() + values.size() * 98 / 100, values.end());
  const double threshold = 0.2 * values[values.size() * 98 / 100];
  double gradient = 0.0, sum = 0.0;
  long long count = 0;
  const long long sx = 1, sy = nx, sz = static_cast<long long>(nx) * ny;
  for (int z = 1; z + 1 < nz; ++z)
    for (int y = 1; y + 1 < ny; ++y)
      for (int x = 1; x + 1 < nx; ++x) {
        const long long i = x * sx + y * sy + z * sz;
        if (p[i] <= threshold)
          continue;
        const double gx = (p[i + sx] - p[i - sx]) / (2.0 * info.m_fSpacing[0]);
        const double gy = (p[i + sy] - p[i - sy]) / (2.0 * info.m_fSpacing[1]);
        const double gz = (p[i + sz] - p[i - sz]) / (2.0 * info.m_fSpacing[2]);
        gradient += std::sqrt(gx * gx + gy * gy + gz * gz);
        sum += p[i];
        ++count;
      }
  if (count == 0)
    return 1;
  std::printf("%.5f\n", gradient / sum);
  return 0;
}
