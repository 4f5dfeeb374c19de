#include "process/mevGaussianDecimate.h"

#include <cmath>
#include <vector>

#include "image/mevPixelConversion.h"

namespace {

std::vector<float> Kernel(float sigma)
{
  const int radius = sigma > 0.0f ? static_cast<int>(std::floor(2.0f * sigma)) : 0;
  std::vector<float> k(static_cast<size_t>(2 * radius + 1));
  double sum = 0.0;
  for (int d = -radius; d <= radius; ++d) {
    const double v = radius ? std::exp(-0.5 * d * d / (static_cast<double>(sigma) * sigma)) : 1.0;
    k[static_cast<size_t>(d + radius)] = static_cast<float>(v);
    sum += v;
  }
  for (float& v : k)
    v = static_cast<float>(v / sum);
  return k;
}

// Along one axis of a buffer of size[] voxels: keeps every factor-th
// position, each the kernel sum over its clamped neighbours. `stride` is
// the distance of neighbours along the axis; rows of `run` contiguous
// voxels (1 for x) are combined at once.
__attribute__((target_clones("avx2", "default"))) void Pass(const float* in, float* out, long long outer, int n,
                                                            int kept, long long run, const std::vector<float>& kernel,
                                                            int factor)
{
  const int radius = static_cast<int>(kernel.size() / 2);
  const float* k = kernel.data();
  if (run == 1) {
    // Along x: one sum a kept voxel, in the same tap order.
    for (long long o = 0; o < outer; ++o) {
      const float* source = in + o * n;
      float* target = out + o * kept;
      for (int i = 0; i < kept; ++i) {
        const int centre = i * factor;
        float sum = 0.0f;
        if (centre - radius >= 0 && centre + radius < n) {
          const float* window = source + centre - radius;
          for (int d = 0; d <= 2 * radius; ++d)
            sum += window[d] * k[d];
        } else {
          for (int d = -radius; d <= radius; ++d) {
            const int j = centre + d < 0 ? 0 : (centre + d > n - 1 ? n - 1 : centre + d);
            sum += source[j] * k[d + radius];
          }
        }
        target[i] = sum;
      }
    }
    return;
  }
  for (long long o = 0; o < outer; ++o) {
    const float* source = in + o * n * run;
    float* target = out + o * kept * run;
    for (int i = 0; i < kept; ++i) {
      float* row = target + i * run;
      for (long long b = 0; b < run; ++b)
        row[b] = 0.0f;
      const int centre = i * factor;
      for (int d = -radius; d <= radius; ++d) {
        const int j = centre + d < 0 ? 0 : (centre + d > n - 1 ? n - 1 : centre + d);
        const float* line = source + j * run;
        const float w = k[d + radius];
        for (long long b = 0; b < run; ++b)
          row[b] += line[b] * w;
      }
    }
  }
}

}  // namespace

bool SmoothAndDecimate(const mevImageDataT<short>& input, const float sigma[3], int factor,
                       mevImageDataT<short>& output)
{
  if (input.IsEmpty() || input.GetDimension() != 3 || factor < 1)
    return false;
  const int* size = input.m_ImageInfo.m_iSize;
  int kept[3];
  for (int a = 0; a < 3; ++a)
    kept[a] = (size[a] - 1) / factor + 1;
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2];
  std::vector<float> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
  const short* pixels = input.m_pImageData;
  for (long long i = 0; i < count; ++i)
    a[static_cast<size_t>(i)] = pixels[i];
  // x: rows of one voxel; then y over rows of kept x; then z over slices.
  Pass(a.data(), b.data(), static_cast<long long>(size[1]) * size[2], size[0], kept[0], 1, Kernel(sigma[0]), factor);
  Pass(b.data(), a.data(), size[2], size[1], kept[1], kept[0], Kernel(sigma[1]), factor);
  Pass(a.data(), b.data(), 1, size[2], kept[2], static_cast<long long>(kept[0]) * kept[1], Kernel(sigma[2]), factor);

  mevImageInfo info;
  input.GetImageInfo(&info);
  const int newSize[4] = {kept[0], kept[1], kept[2], 1};
  const float spacing[4] = {info.m_fSpacing[0] * factor, info.m_fSpacing[1] * factor, info.m_fSpacing[2] * factor,
                            info.m_fSpacing[3]};
  info.SetSizeAndSpacing(newSize, spacing);
  if (!output.NewImage(&info))
    return false;
  short* out = output.m_pImageData;
  const long long outCount = static_cast<long long>(kept[0]) * kept[1] * kept[2];
  for (long long i = 0; i < outCount; ++i)
    out[i] = RoundToShort(b[static_cast<size_t>(i)]);
  return true;
}
