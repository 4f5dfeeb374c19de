#include "process/mevImageProcessPhaseT.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/console.h"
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

struct RealDeleter
{
  void operator()(double* p) const { fftw_free(p); }
};
using RealBuffer = std::unique_ptr<double, RealDeleter>;

RealBuffer NewRealBuffer(size_t count)
{
  return RealBuffer(static_cast<double*>(fftw_malloc(sizeof(double) * count)));
}

// The real transforms of one block size, planned once: forward from the
// real buffer to the half spectrum, inverse from a half spectrum back into
// the real buffer. The input is real, so its spectrum is Hermitian and the
// half with x = 0..nx/2 holds all of it.
class FourierPlans
{
public:
  FourierPlans(int nx, int ny, int nz, double* real, fftw_complex* half)
  {
    forward_ = fftw_plan_dft_r2c_3d(nz, ny, nx, real, half, FFTW_ESTIMATE);  // x fastest
    backward_ = fftw_plan_dft_c2r_3d(nz, ny, nx, half, real, FFTW_ESTIMATE);
  }
  ~FourierPlans()
  {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
  }
  void Forward(double* real, fftw_complex* half) const { fftw_execute_dft_r2c(forward_, real, half); }
  // Destroys `half`.
  void Backward(fftw_complex* half, double* real) const { fftw_execute_dft_c2r(backward_, half, real); }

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

// Each response is the real part of the inverse transform of the filtered
// spectrum. That real part is the inverse of the filtered spectrum's
// Hermitian part, which equals the filtered spectrum except where axis k
// sits at its Nyquist index (even sizes): there the odd filter H_k takes the
// same value at u and -u, and its Hermitian part is 0. With that one rule
// the half-spectrum transforms give the responses of the full complex ones
// at half the cost.
template <class TIn, class TOut>
void mevImageProcessPhaseT<TIn, TOut>::FilterBlock(long long offset, int nx, int ny, int nz, int axes)
{
  const size_t count = static_cast<size_t>(nx) * ny * nz;
  const int hx = nx / 2 + 1;
  const size_t halfCount = static_cast<size_t>(hx) * ny * nz;
  RealBuffer real = NewRealBuffer(count);
  Spectrum spectrum = NewSpectrum(halfCount), work = NewSpectrum(halfCount);
  std::vector<double> gain(halfCount);
  const FourierPlans plans(nx, ny, nz, real.get(), work.get());
  const TIn* pixels = this->m_pInputImage->GetImageData() + offset;
  for (size_t i = 0; i < count; ++i)
    real.get()[i] = static_cast<double>(pixels[i]);
  plans.Forward(real.get(), spectrum.get());

  const double f0 = 1.0 / (4.0 * std::pow(2.0, m_fScale - 1.0));
  const double sigma = 2.0 * std::log(0.65) * std::log(0.65);
  const int size[3] = {nx, ny, nz};
  // Log-Gabor gain of every stored frequency (frequency zero taken at
  // radius 1, where the gain is negligible).
  auto forEachFrequency = [&](auto&& visit) {
    size_t index = 0;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < hx; ++x, ++index) {
          const int at[3] = {x, y, z};
          const double u[3] = {Frequency(x, nx), Frequency(y, ny), Frequency(z, nz)};
          visit(index, at, u);
        }
  };
  forEachFrequency([&](size_t index, const int*, const double* u) {
    double r = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (index == 0)
      r = 1.0;
    const double logRatio = std::log(r / f0);
    gain[index] = std::exp(-logRatio * logRatio / sigma);
  });
  const double normalise = 1.0 / static_cast<double>(count);
  auto inverseInto = [&](mevImageDataT<float>& image) {
    plans.Backward(work.get(), real.get());
    float* out = image.GetImageData() + offset;
    for (size_t i = 0; i < count; ++i)
      out[i] = static_cast<float>(real.get()[i] * normalise);
  };
  // Even response: the band-passed spectrum.
  for (size_t i = 0; i < halfCount; ++i) {
    work.get()[i][0] = spectrum.get()[i][0] * gain[i];
    work.get()[i][1] = spectrum.get()[i][1] * gain[i];
  }
  inverseInto(m_ImageEven);
  // Odd responses: multiplication by i H_k, H_k = gain u_k / |u|.
  for (int k = 0; k < axes; ++k) {
    const bool hasNyquist = size[k] % 2 == 0;
    forEachFrequency([&](size_t index, const int* at, const double* u) {
      double r = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      if (index == 0)
        r = 1.0;
      const double h = (hasNyquist && at[k] == size[k] / 2) ? 0.0 : gain[index] * u[k] / r;
      work.get()[index][0] = -h * spectrum.get()[index][1];
      work.get()[index][1] = h * spectrum.get()[index][0];
    });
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
