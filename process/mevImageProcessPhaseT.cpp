#include "process/mevImageProcessPhaseT.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/console.h"
#include "image/mevImageMorphology.h"

namespace {

struct FftwDeleter
{
  void operator()(fftw_complex* p) const { fftw_free(p); }
};
using Spectrum = std::unique_ptr<fftw_complex, FftwDeleter>;

Spectrum NewSpectrum(size_t count)
{
  return Spectrum(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * count)));
}

// Frequency of index i on an axis of n samples: the centred grid
// (k - floor(n/2)) / d(n), d(n) = n for even n and n - 1 for odd n, rotated
// so that frequency 0 sits at index 0.
double Frequency(int i, int n)
{
  if (n <= 1)
    return 0.0;
  const int half = n / 2;
  const int k = (i + half) % n;
  const double d = (n % 2 == 0) ? n : n - 1;
  return (k - half) / d;
}

// The transforms of one block size, planned once.
class FourierPlans
{
public:
  FourierPlans(int nx, int ny, int nz, fftw_complex* in, fftw_complex* out)
  {
    const int dims[3] = {nz, ny, nx};  // x fastest
    // Forward out of place (work -> spectrum), inverse in place on work.
    forward_ = fftw_plan_dft(3, dims, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft(3, dims, in, in, FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  ~FourierPlans()
  {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
  }
  void Forward(fftw_complex* in, fftw_complex* out) const { fftw_execute_dft(forward_, in, out); }
  void Backward(fftw_complex* inOut) const { fftw_execute_dft(backward_, inOut, inOut); }

private:
  fftw_plan forward_;
  fftw_plan backward_;
};

}  // namespace

template <class TIn, class TOut>
bool mevImageProcessPhaseT<TIn, TOut>::ComputeMask()
{
  const mevImageDataT<TIn>* input = this->m_pInputImage;
  if (!input || input->IsEmpty())
    return false;
  if (m_ImageMask.IsEmpty() || !m_ImageMask.m_ImageInfo.SameDimSizeSpacing(&input->m_ImageInfo))
    m_ImageMask.NewImage(&input->m_ImageInfo);
  for (int i = 0; i < input->GetNumberOfPixels(); ++i)
    m_ImageMask.SetPixelByIndex(i, input->GetPixelByIndex(i) > 0 ? 1 : 0);
  DilateImage(&m_ImageMask, m_fScale, 0);
  return true;
}

template <class TIn, class TOut>
bool mevImageProcessPhaseT<TIn, TOut>::PrepareImages()
{
  if (!this->m_pInputImage || !this->m_pOutputImage) {
    std::fputs("error: evaluate image processing without setting image input and output\n", stderr);
    std::exit(1);
  }
  const mevImageInfo& info = this->m_pInputImage->m_ImageInfo;
  bool ok = this->m_pOutputImage->NewImage(&info) && m_ImageEven.NewImage(&info);
  for (int k = 0; k < 3 && ok; ++k)
    ok = m_ImageOdd[k].NewImage(&info);
  return ok && ComputeMask();
}

template <class TIn, class TOut>
void mevImageProcessPhaseT<TIn, TOut>::FilterBlock(long long offset, int nx, int ny, int nz, int axes)
{
  const size_t count = static_cast<size_t>(nx) * ny * nz;
  Spectrum spectrum = NewSpectrum(count), work = NewSpectrum(count);
  const FourierPlans plans(nx, ny, nz, work.get(), spectrum.get());
  const TIn* pixels = this->m_pInputImage->GetImageData() + offset;
  for (size_t i = 0; i < count; ++i) {
    work.get()[i][0] = static_cast<double>(pixels[i]);
    work.get()[i][1] = 0.0;
  }
  plans.Forward(work.get(), spectrum.get());

  const double f0 = 1.0 / (4.0 * std::pow(2.0, m_fScale - 1.0));
  const double sigma = 2.0 * std::log(0.65) * std::log(0.65);
  auto filterAt = [&](size_t index, double& gain, double riesz[3]) {
    const int x = static_cast<int>(index % nx), y = static_cast<int>((index / nx) % ny), z = static_cast<int>(index / (static_cast<size_t>(nx) * ny));
    const double u[3] = {Frequency(x, nx), Frequency(y, ny), Frequency(z, nz)};
    double r = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (index == 0)
      r = 1.0;  // frequency zero
    const double logRatio = std::log(r / f0);
    gain = std::exp(-logRatio * logRatio / sigma);
    for (int k = 0; k < 3; ++k)
      riesz[k] = gain * u[k] / r;
  };
  const double normalise = 1.0 / static_cast<double>(count);
  auto inverseInto = [&](mevImageDataT<float>& image) {
    plans.Backward(work.get());
    float* out = image.GetImageData() + offset;
    for (size_t i = 0; i < count; ++i)
      out[i] = static_cast<float>(work.get()[i][0] * normalise);
  };
  // Even response: the band-passed spectrum.
  for (size_t i = 0; i < count; ++i) {
    double gain, riesz[3];
    filterAt(i, gain, riesz);
    work.get()[i][0] = spectrum.get()[i][0] * gain;
    work.get()[i][1] = spectrum.get()[i][1] * gain;
  }
  inverseInto(m_ImageEven);
  // Odd responses: multiplication by i H_k.
  for (int k = 0; k < axes; ++k) {
    for (size_t i = 0; i < count; ++i) {
      double gain, riesz[3];
      filterAt(i, gain, riesz);
      work.get()[i][0] = -riesz[k] * spectrum.get()[i][1];
      work.get()[i][1] = riesz[k] * spectrum.get()[i][0];
    }
    inverseInto(m_ImageOdd[k]);
  }
  float* phase = this->m_pOutputImage->GetImageData() + offset;
  const float* even = m_ImageEven.GetImageData() + offset;
  for (size_t i = 0; i < count; ++i) {
    float odd = 0.0f;
    for (int k = 0; k < axes; ++k) {
      const float o = m_ImageOdd[k].GetImageData()[offset + static_cast<long long>(i)];
      odd += o * o;
    }
    phase[i] = std::atan2(std::sqrt(odd), even[i]);
  }
}

template <class TIn, class TOut>
bool mevImageProcessPhaseT<TIn, TOut>::Run()
{
  if (m_bMultiSlice)
    return RunMultiSlice();
  if (!PrepareImages())
    return false;
  PrintDebug("\t\t phase processing feature intensity using scale %g\n", m_fScale);
  const int* s = this->m_pInputImage->m_ImageInfo.m_iSize;
  const int axes = this->m_pInputImage->GetDimension() >= 3 ? 3 : 2;
  // Each frame of a 3-D + time image is filtered on its own.
  for (int t = 0; t < s[3]; ++t)
    FilterBlock(static_cast<long long>(t) * s[0] * s[1] * s[2], s[0], s[1], s[2], axes);
  return true;
}

template <class TIn, class TOut>
bool mevImageProcessPhaseT<TIn, TOut>::RunMultiSlice()
{
  PrintSuccess("\t treating image as mult-slice data\n");
  if (!PrepareImages())
    return false;
  const int* s = this->m_pInputImage->m_ImageInfo.m_iSize;
  for (long long slice = 0; slice < static_cast<long long>(s[2]) * s[3]; ++slice)
    FilterBlock(slice * s[0] * s[1], s[0], s[1], 1, 2);
  return true;
}

template class mevImageProcessPhaseT<short, float>;
