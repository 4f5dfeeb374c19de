// Benchmark helper: the sharpness of an image, as the mean gradient
// magnitude (central differences, per mm) over the mean value, both over
// the voxels above a fifth of the 98th percentile (the head). A blurred
// average of misaligned images scores lower than a sharp one; the ratio
// does not depend on the intensity scale.
// Usage: razozo_sharpness image.nii.gz
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "imageio/mevImageFile.h"

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fputs("usage: razozo_sharpness image\n", stderr);
    return 2;
  }
  g_iVerbose = 0;
  mevImageDataT<float> image;
  if (!image.OpenImage(argv[1]))
    return 1;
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
