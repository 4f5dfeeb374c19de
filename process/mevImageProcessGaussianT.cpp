#include "process/mevImageProcessGaussianT.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "app/console.h"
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

// Convolves every line of `in` along one axis into `out`. Each line is
// copied into a buffer padded by `radius` repeated edge voxels, so that every
// tap reads without a bounds test; the sum runs over d = -r..r in order.
void ConvolveAxis(const float* in, float* out, const int size[4], int axis, const std::vector<float>& kernel)
{
  const int radius = static_cast<int>(kernel.size() / 2);
  const int n = size[axis];
  long long stride = 1;
  for (int i = 0; i < axis; ++i)
    stride *= size[i];
  const long long count = static_cast<long long>(size[0]) * size[1] * size[2] * size[3];
  std::vector<float> line(static_cast<size_t>(n + 2 * radius));
  const float* k = kernel.data();
  for (long long start = 0; start < count; ++start) {
    if ((start / stride) % n != 0)
      continue;  // lines start where the axis coordinate is 0
    for (int i = 0; i < n; ++i)
      line[static_cast<size_t>(i + radius)] = in[start + i * stride];
    for (int i = 0; i < radius; ++i) {
      line[static_cast<size_t>(i)] = line[static_cast<size_t>(radius)];
      line[static_cast<size_t>(n + radius + i)] = line[static_cast<size_t>(n + radius - 1)];
    }
    for (int i = 0; i < n; ++i) {
      const float* window = line.data() + i;
      float sum = 0.0f;
      for (int d = 0; d <= 2 * radius; ++d)
        sum += window[d] * k[d];
      out[start + i * stride] = sum;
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
    if constexpr (std::is_same<TOut, short>::value)
      out[i] = integerOutput ? TruncateToShort(static_cast<double>(v) + 0.5) : TruncateToShort(v);
    else
      out[i] = integerOutput ? std::trunc(v + 0.5f) : v;
  }
  return true;
}

template class mevImageProcessGaussianT<short, short>;
template class mevImageProcessGaussianT<float, float>;
