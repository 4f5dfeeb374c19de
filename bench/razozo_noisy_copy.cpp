// Benchmark helper: writes a copy of an image with independent Gaussian
// noise (a fixed seed, so a bench run is repeatable) and a slight intensity
// change v -> gain * v + offset, on the same grid and header.
// Usage: razozo_noisy_copy in.nii.gz out.nii.gz seed sigma [gain offset]
//   sigma: the noise's standard deviation as a fraction of the image's
//   largest value.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/console.h"
#include "imageio/mevImageFile.h"

int main(int argc, char** argv)
{
  if (argc != 5 && argc != 7) {
    std::fputs("usage: razozo_noisy_copy in out seed sigma [gain offset]\n", stderr);
    return 2;
  }
  g_iVerbose = 0;
  mevImageDataT<short> image;
  if (!image.OpenImage(argv[1]))
    return 1;
  std::mt19937 random(static_cast<unsigned>(std::atoi(argv[3])));
  const double sigma = std::atof(argv[4]) * image.GetPixelMax();
  const double gain = argc == 7 ? std::atof(argv[5]) : 1.0, offset = argc == 7 ? std::atof(argv[6]) : 0.0;
  std::normal_distribution<double> noise(0.0, sigma);
  const long long count = static_cast<long long>(image.m_iVolumeSize);
  for (long long i = 0; i < count; ++i) {
    const double v = gain * image.m_pImageData[i] + offset + noise(random);
    image.m_pImageData[i] = static_cast<short>(v < 0.0 ? 0.0 : v > 32767.0 ? 32767.0 : v + 0.5);
  }
  return SaveImage(&image, 15, argv[2]) ? 0 : 1;
}
