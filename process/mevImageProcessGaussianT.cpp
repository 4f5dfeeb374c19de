#include "process/mevImageProcessGaussianT.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "base/console.h"
#include "image/mevPixelConversion.h"

namespace {

std::vector<float> GaussianKernel(float sigma, int radius)
{
  std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
  float sum = 0.0f;
  for (int d = -radius; d <= radius; ++d) {
    float s = sigma;
    if (sigma <= 0.0f)
      PrintError("sigma=0 in Gaussian function\n");
    const float value = std::exp(-0.5f * static_cast<float>(d * d) / (s * s)) * (0.39894228f / s);
    kernel[static_cast<size_t>(d + radius)] = value;
    sum += value;
  }
  if (sum > 0.0f)
    for (float& k : kernel)
      k /= sum;
  return kernel;
}

// Convolves `in` along one axis into `out`, repeating the edge voxels. Every
// output voxel is the sum over d = -r..r, in this order, of its neighbour
// times k[d], whatever the axis; only the memory walk differs.
void ConvolveAxis(const float* in, float* out, const int size[4], int axis, const std::vector<float>& kernel)
{
  const int radius = static_cast<int>(kernel.size() / 2);
  const int n = size[axis];
  long long stride = 1;
  for (int i = 0; i < axis; ++i)
    stride *= size[i];
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2] * size[3];
  const float* k = kernel.data();
  if (axis == 0) {
    // Rows are contiguous: copy each into a buffer padded by `radius` edge
    // voxels, so that every tap reads without a bounds test.
    std::vector<float> line(static_cast<size_t>(n + 2 * radius));
    for (long long start = 0; start < count; start += n) {
      for (int i = 0; i < n; ++i)
        line[static_cast<size_t>(i + radius)] = in[start + i];
      for (int i = 0; i < radius; ++i) {
        line[static_cast<size_t>(i)] = in[start];
        line[static_cast<size_t>(n + radius + i)] = in[start + n - 1];
      }
      for (int i = 0; i < n; ++i) {
        const float* window = line.data() + i;
        float sum = 0.0f;
        for (int d = 0; d <= 2 * radius; ++d)
          sum += window[d] * k[d];
        out[start + i] = sum;
      }
    }
    return;
  }
  // Other axes: whole rows (or slices) of `stride` voxels are combined at
  // once, which keeps the memory walk contiguous and vectorisable.
  for (long long base = 0; base < count; base += stride * n)
    for (int i = 0; i < n; ++i) {
      float* target = out + base + i * stride;
      for (long long b = 0; b < stride; ++b)
        target[b] = 0.0f;
      for (int d = -radius; d <= radius; ++d) {
        const int j = i + d < 0 ? 0 : (i + d > n - 1 ? n - 1 : i + d);
        const float* source = in + base + j * stride;
        const float weight = k[d + radius];
        for (long long b = 0; b < stride; ++b)
          target[b] += source[b] * weight;
      }
    }
}

}  // namespace

template <class TIn, class TOut>
bool mevImageProcessGaussianT<TIn, TOut>::Run()
{
  mevImageDataT<TIn>* input = this->m_pInputImage;
  mevImageDataT<TOut>* output = this->m_pOutputImage;
  if (!input || !output || input->IsEmpty())
    return false;
  mevImageInfo info;
  input->GetImageInfo(&info);
  const long long count = input->GetNumberOfPixels();
  std::vector<float> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
  const TIn* pixels = input->GetImageData();
  for (long long i = 0; i < count; ++i)
    a[static_cast<size_t>(i)] = static_cast<float>(pixels[i]);

  const int dimension = input->GetDimension();
  for (int axis = 0; axis < dimension && axis < 4; ++axis) {
    const float sigma = m_fSigma[axis];
    const int radius = static_cast<int>(std::floor(sigma * m_fKernelRadiusFactor));
    PrintDebug("dimension %d kernal size %d\n", axis, 2 * radius + 1);
    if (radius <= 0)
      continue;
    ConvolveAxis(a.data(), b.data(), info.m_iSize, axis, GaussianKernel(sigma, radius));
    a.swap(b);
  }

  const bool sameGrid = !output->IsEmpty() && output->m_ImageInfo.SameDimSizeSpacing(&input->m_ImageInfo);
  if (!sameGrid && !output->NewImage(info.m_iDimension, info.m_iSize, info.m_fSpacing, &info))
    return false;
  const bool integerOutput = IsIntegerTypeCode(output->GetDataType());
  TOut* out = output->GetImageData();
  for (long long i = 0; i < count; ++i) {
    const float v = a[static_cast<size_t>(i)];
    // Integer outputs are rounded half away from zero, so negative values
    // are not moved up by one as the integer part of v + 0.5 would.
    if constexpr (std::is_same<TOut, short>::value)
      out[i] = integerOutput ? RoundToShort(v) : TruncateToShort(v);
    else
      out[i] = integerOutput ? static_cast<float>(RoundHalfAwayFromZero(v)) : v;
  }
  return true;
}

template class mevImageProcessGaussianT<short, short>;
template class mevImageProcessGaussianT<float, float>;
