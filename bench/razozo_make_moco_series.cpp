// Benchmark helper of bench/moco_bench.sh: a series with known head motion
// made from one real volume. Volume v is the anatomy seen through a known
// rigid M_v (reference world -> volume world, rotation about the volume's
// grid centre): each voxel y reads the anatomy at M_v^-1 y in one cubic
// B-spline resampling, then gets Rician noise (Gaussian noise on the real
// and imaginary channels, sigma = the mean foreground value / tsnr). The
// motion is a smooth drift (two slow sines an axis) with spikes (single
// volumes jolted by up to 2 mm / 2 degrees), at most `largest` mm and
// degrees (default 3), seeded; volume `still` (default the middle volume,
// the razozo-moco default reference) is still.
// The truth goes to a table with the columns of razozo-moco's motion table.
// Usage: razozo_make_moco_series in.nii.gz out.nii.gz truth.tsv volumes seed [tsnr [still [largest]]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "base/console.h"
#include "imageio/mevImageFile.h"
#include "modeling/mevTransformImageFrom.h"
#include "transform/mevTransformAffine.h"

namespace {

// Reads through M^-1 where the resampling asks for M.
class InverseAffine : public mevTransformAffine
{
public:
  void TransformWorldToWorld(const float in[4], float out[4]) const override
  {
    mevTransformAffine::TransformWorldToWorldInverse(in, out);
  }
};

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 6 || argc > 9) {
    std::fputs("usage: razozo_make_moco_series in out truth.tsv volumes seed [tsnr [still [largest]]]\n", stderr);
    return 2;
  }
  g_iVerbose = 0;
  const int count = std::atoi(argv[4]);
  const double tsnr = argc > 6 ? std::atof(argv[6]) : 60.0;
  const int still = argc > 7 ? std::atoi(argv[7]) : count / 2;
  const double largest = argc > 8 ? std::atof(argv[8]) : 3.0;
  std::mt19937 random(static_cast<unsigned>(std::atoi(argv[5])));
  mevImageDataT<short> series;
  if (count < 2 || !series.OpenImage(argv[1]))
    return 1;
  mevImageInfo info = series.m_ImageInfo;
  const int size[4] = {info.m_iSize[0], info.m_iSize[1], info.m_iSize[2], 1};
  mevImageDataT<short> anatomy;
  if (!anatomy.NewImage(3, size, info.m_fSpacing, &info))
    return 1;
  anatomy.CopySlopeInterceptFrom(&info);
  std::copy(series.GetImageData(), series.GetImageData() + anatomy.m_iVolumeSize, anatomy.GetImageData());
  const int voxels = anatomy.m_iVolumeSize;

  // Motion: p[v][0..2] mm, p[v][3..5] degrees.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<double>> p(count, std::vector<double>(6, 0.0));
  for (int k = 0; k < 6; ++k)
    for (int s = 0; s < 2; ++s) {
      const double amplitude = 1.2 * unit(random), cycles = 0.3 + 1.5 * unit(random), phase = 6.2832 * unit(random);
      for (int v = 0; v < count; ++v)
        p[v][k] += amplitude * std::sin(6.2832 * cycles * v / count + phase);
    }
  for (int spike = 0; spike < std::max(2, count / 15); ++spike) {
    const int v = static_cast<int>(unit(random) * count) % count;
    for (int k = 0; k < 6; ++k)
      p[v][k] += 2.0 * (2.0 * unit(random) - 1.0);
  }
  const std::vector<double> middle = p[still];
  for (int v = 0; v < count; ++v)
    for (int k = 0; k < 6; ++k)
      p[v][k] = std::clamp(p[v][k] - middle[k], -largest, largest);

  // Noise level from the foreground (above a tenth of the largest value).
  const short top = anatomy.GetPixelMax();
  double sum = 0.0;
  long long foreground = 0;
  for (int i = 0; i < voxels; ++i)
    if (anatomy.GetImageData()[i] > top / 10) {
      sum += anatomy.GetImageData()[i];
      ++foreground;
    }
  std::normal_distribution<double> noise(0.0, sum / std::max(1LL, foreground) / tsnr);

  info.m_iSize[3] = count;
  mevImageDataT<short> out;
  if (!out.NewImage(4, info.m_iSize, info.m_fSpacing, &info))
    return 1;
  out.CopySlopeInterceptFrom(&info);
  out.m_ImageInfo.m_fSpacing[3] = series.m_ImageInfo.m_fSpacing[3];
  std::ofstream truth(argv[3]);
  truth << "trans_x\ttrans_y\ttrans_z\trot_x\trot_y\trot_z\n";
  mevImageDataT<short> volume;
  for (int v = 0; v < count; ++v) {
    InverseAffine M;
    M.m_iDimension = 3;
    M.SetIdentity();
    for (int a = 0; a < 3; ++a) {
      M.SetParameterValueNoUpdate(a, static_cast<float>(p[v][a]));
      M.SetParameterValueNoUpdate(4 + a, static_cast<float>(p[v][3 + a]));
      M.SetParameterValueNoUpdate(12 + a, anatomy.m_ImageInfo.m_fOrigin[a]);
    }
    M.UpdateMatrix();
    mevTransformBase* list[1] = {&M};
    if (!volume.NewImage(&anatomy.m_ImageInfo) || !TransformImageFrom(&volume, &anatomy, list, 1, 3, true, 0))
      return 1;
    short* target = out.GetImageData() + static_cast<size_t>(v) * voxels;
    for (int i = 0; i < voxels; ++i) {
      const double re = volume.GetImageData()[i] + noise(random), im = noise(random);
      target[i] = static_cast<short>(std::min(32767.0, std::round(std::sqrt(re * re + im * im))));
    }
    truth << M.GetParameterValue(0) << '\t' << M.GetParameterValue(1) << '\t' << M.GetParameterValue(2);
    for (int a = 0; a < 3; ++a)
      truth << '\t' << M.GetParameterValue(4 + a) * 3.14159265358979323846 / 180.0;
    truth << '\n';
  }
  return SaveImage(&out, 15, argv[2], 1) ? 0 : 1;
}
